#include "plugins/sql/json_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/utf8.h"

namespace velmora::sql {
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

// Whether none of eight bytes needs care: no control character, quote,
// backslash or byte above 0x7F. (Each test may say "care" where none is
// needed, never the other way round.)
bool eight_plain(const unsigned char* s) {
  std::uint64_t v;
  std::memcpy(&v, s, sizeof v);
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  auto below = [](std::uint64_t x, std::uint64_t n) { return (x - ones * n) & ~x & highs; };
  return ((v & highs) | below(v, 0x20) | below(v ^ (ones * '"'), 1) | below(v ^ (ones * '\\'), 1)) == 0;
}

template <class T>
void append_chars(std::string& out, T value) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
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
// six bytes per input byte and two more must be there.
char* write_valid(char* p, const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if (eight_plain(s + i)) {
      std::memcpy(p, s + i, 8);
      p += 8;
    } else {
      for (std::size_t k = 0; k < 8; ++k) p = write_byte(p, s[i + k]);
    }
  }
  for (; i < n; ++i) p = write_byte(p, s[i]);
  return p;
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

void append_json_integer(std::string& out, std::int64_t value) {
  if (value >= -max_safe_integer && value <= max_safe_integer) return append_chars(out, value);
  out += '"';
  append_chars(out, value);
  out += '"';
}

void append_json_real(std::string& out, double value) {
  if (std::isfinite(value)) return append_chars(out, value);
  // SQLite turns NaN into NULL, so only the infinities get here.
  out += value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
}

void append_json_bytes(std::string& out, const unsigned char* data, std::size_t size) {
  out += '[';
  for (std::size_t i = 0; i < size; ++i) {
    if (i) out += ',';
    append_chars(out, static_cast<unsigned>(data[i]));
  }
  out += ']';
}

}  // namespace velmora::sql
