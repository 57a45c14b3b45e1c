#include "core/json_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/utf8.h"

namespace velmora {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 if it is not one
// (overlong forms, surrogates and code points above U+10FFFF included).
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  auto cont = [&](std::size_t k) { return k < s.size() && (byte(k) & 0xC0) == 0x80; };
  unsigned char b = byte(i);
  if (b >= 0xC2 && b <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    unsigned char b1 = byte(i + 1);
    if (b == 0xE0 && b1 < 0xA0) return 0;  // overlong
    if (b == 0xED && b1 > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    unsigned char b1 = byte(i + 1);
    if (b == 0xF0 && b1 < 0x90) return 0;  // overlong
    if (b == 0xF4 && b1 > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Which of eight bytes of valid text need an escape (a control character,
// quote or backslash): the high bit of each such byte's lane, the first
// byte in the lowest lane. Bytes above 0x7F are parts of characters and are
// copied. The lowest flagged lane is always right; a lane above it may be
// flagged wrongly by a borrow, which is why only the lowest is used.
std::uint64_t needs_escape(const unsigned char* s) {
  std::uint64_t v;
  std::memcpy(&v, s, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  auto below = [](std::uint64_t x, std::uint64_t n) { return (x - ones * n) & ~x & highs; };
  return below(v, 0x20) | below(v ^ (ones * '"'), 1) | below(v ^ (ones * '\\'), 1);
}

// Each byte's JSON form, as a byte of valid UTF-8 text: itself, or its
// escape (at most six bytes). Written eight bytes at a time, so that copying
// needs no branch.
struct Escaped {
  char text[8];
  std::uint8_t size;
};
constexpr auto escaped_bytes = [] {
  std::array<Escaped, 256> table{};
  constexpr char hex[] = "0123456789abcdef";
  for (int c = 0; c < 256; ++c) {
    auto& e = table[c];
    const char* named = c == '"' ? "\\\"" : c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\r' ? "\\r"
                      : c == '\t' ? "\\t" : c == '\b' ? "\\b" : c == '\f' ? "\\f" : nullptr;
    if (named) {
      e.text[0] = named[0];
      e.text[1] = named[1];
      e.size = 2;
    } else if (c < 0x20) {
      const char u[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      for (int k = 0; k < 6; ++k) e.text[k] = u[k];
      e.size = 6;
    } else {
      e.text[0] = static_cast<char>(c);
      e.size = 1;
    }
  }
  return table;
}();

// Room for eight bytes must be there; returns the end of what was written.
char* write_byte(char* p, unsigned char c) {
  const auto& e = escaped_bytes[c];
  std::memcpy(p, e.text, 8);
  return p + e.size;
}

// Writes valid UTF-8 text; returns the end of what was written. Room for
// six bytes per input byte and four more must be there. The plain bytes
// before the next escape are copied eight at a time, then that one byte is
// escaped: accented letters and line breaks in ordinary prose keep the
// copy at memory speed.
char* write_valid(char* p, const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  while (i + 8 <= n) {
    const std::uint64_t escapes = needs_escape(s + i);
    std::memcpy(p, s + i, 8);
    if (escapes == 0) {
      p += 8;
      i += 8;
      continue;
    }
    const std::size_t plain = static_cast<std::size_t>(std::countr_zero(escapes)) / 8;
    p = write_byte(p + plain, s[i + plain]);
    i += plain + 1;
  }
  for (; i < n; ++i) p = write_byte(p, s[i]);
  return p;
}

void append_indent(std::string& out, int indent, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(indent) * depth, ' ');
}

void write_value(std::string& out, const Json& value, int indent, int depth) {
  using Type = Json::value_t;
  switch (value.type()) {
    case Type::null:
    case Type::discarded: out += "null"; return;
    case Type::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Type::number_integer: return append_decimal(out, value.get<std::int64_t>());
    case Type::number_unsigned: return append_decimal(out, value.get<std::uint64_t>());
    case Type::number_float: {
      const double d = value.get<double>();
      if (!std::isfinite(d)) {
        out += "null";
        return;
      }
      const std::size_t start = out.size();
      append_decimal(out, d);
      // A whole number keeps a fraction, so that it reads back as a float.
      if (out.find_first_of(".e", start) == std::string::npos) out += ".0";
      return;
    }
    case Type::string: return append_json_string(out, value.get_ref<const std::string&>());
    case Type::binary: return append_json_bytes(out, value.get_binary().data(), value.get_binary().size());
    case Type::array:
    case Type::object: break;
  }
  const bool object = value.is_object();
  if (value.empty()) {
    out += object ? "{}" : "[]";
    return;
  }
  out += object ? '{' : '[';
  bool first = true;
  auto next = [&] {
    if (!first) out += ',';
    first = false;
    if (indent >= 0) append_indent(out, indent, depth + 1);
  };
  if (object) {
    for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
      next();
      append_json_string(out, key);
      out += indent >= 0 ? ": " : ":";
      write_value(out, item, indent, depth + 1);
    }
  } else {
    for (const auto& item : value.get_ref<const Json::array_t&>()) {
      next();
      write_value(out, item, indent, depth + 1);
    }
  }
  if (indent >= 0) append_indent(out, indent, depth);
  out += object ? '}' : ']';
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  // Written straight into the string a block at a time, with room for the
  // worst case (every byte as \u00XX, 6 bytes); a large text is as common
  // here as a short one, and appending piece by piece costs several times more.
  constexpr std::size_t block = 64 * 1024;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  // Room for a large text and a quarter more for its escapes, taken at once:
  // growing block by block would copy what is written again and again.
  if (text.size() > block) out.reserve(out.size() + text.size() + text.size() / 4 + 6 * block + 8);
  out += '"';
  // Valid text, checked at memory speed first, is the common case: it needs
  // escapes only, never a replacement character.
  const bool valid = is_utf8(text);
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = std::min(text.size(), i + block);
    const std::size_t before = out.size();
    // A UTF-8 sequence may run up to 3 bytes past the block's end.
    out.resize_and_overwrite(before + 6 * (end - i) + 4, [&](char* buffer, std::size_t) {
      char* p = buffer + before;
      if (valid) {
        p = write_valid(p, s + i, end - i);
        i = end;
      }
      // Text with invalid sequences goes byte by byte; each byte that starts
      // no valid sequence becomes U+FFFD.
      while (i < end) {
        if (s[i] < 0x80) {
          p = write_byte(p, s[i]);
          ++i;
        } else if (std::size_t n = utf8_sequence(text, i)) {
          std::memcpy(p, s + i, n);
          p += n;
          i += n;
        } else {
          std::memcpy(p, "\xEF\xBF\xBD", 3);  // U+FFFD
          p += 3;
          ++i;
        }
      }
      return static_cast<std::size_t>(p - buffer);
    });
  }
  out += '"';
}

void append_json_bytes(std::string& out, const unsigned char* data, std::size_t size) {
  out += '[';
  for (std::size_t i = 0; i < size; ++i) {
    if (i) out += ',';
    append_decimal(out, static_cast<unsigned>(data[i]));
  }
  out += ']';
}

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

std::string encode_json(const Json& value, int indent) {
  std::string out;
  write_value(out, value, indent, 0);
  return out;
}

}  // namespace velmora
