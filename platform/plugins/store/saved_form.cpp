#include "plugins/store/saved_form.h"

#include "core/json_writer.h"
#include "core/utf8.h"

namespace velmora {
namespace {

constexpr int indent = 2;

// A string as the writer quotes it: two-character escapes for the usual
// controls, \u00XX for the rest below 0x20, other bytes as they are.
std::uint64_t quoted_size(std::string_view text) {
  // Text that is not UTF-8 is written with replacement characters; it never
  // comes from a parsed request or file, so measuring it the long way is fine.
  if (!is_utf8(text)) return json_string(text).size();
  std::uint64_t size = 2;
  for (unsigned char c : text) {
    switch (c) {
      case '"': case '\\': case '\b': case '\f': case '\n': case '\r': case '\t':
        size += 2;
        break;
      default:
        size += c < 0x20 ? 6 : 1;
    }
  }
  return size;
}

std::uint64_t digits(std::uint64_t n) {
  std::uint64_t count = 1;
  for (; n >= 10; n /= 10) ++count;
  return count;
}

// The size of a value written at nesting `depth` (0 for the store's object):
// its elements are indented by depth + 1 levels and its closing bracket by
// depth levels.
std::uint64_t value_size(const Json& value, std::uint64_t depth) {
  switch (value.type()) {
    case Json::value_t::object:
    case Json::value_t::array: {
      if (value.empty()) return 2;
      const std::uint64_t inner = indent * (depth + 1);
      // Opening bracket and newline, each element's indent, ",\n" between
      // elements, a newline, the closing indent and bracket.
      std::uint64_t size = 2 + 2 * (value.size() - 1) + 1 + indent * depth + 1;
      if (value.is_object()) {
        for (const auto& [key, item] : value.items()) size += inner + quoted_size(key) + 2 + value_size(item, depth + 1);
      } else {
        for (const auto& item : value) size += inner + value_size(item, depth + 1);
      }
      return size;
    }
    case Json::value_t::string:
      return quoted_size(value.get_ref<const std::string&>());
    case Json::value_t::null:
    case Json::value_t::boolean:
      return value.is_null() || value.get<bool>() ? 4 : 5;
    case Json::value_t::number_unsigned:
      return digits(value.get<std::uint64_t>());
    case Json::value_t::number_integer: {
      // A page's whole numbers; counted, since arrays of them are common.
      const auto n = value.get<std::int64_t>();
      return n < 0 ? 1 + digits(0 - static_cast<std::uint64_t>(n)) : digits(static_cast<std::uint64_t>(n));
    }
    default:  // fractions, whose shortest form only writing them tells
      return encode_json(value).size();
  }
}

}  // namespace

std::string saved_text(const Json& entries) {
  return encode_json(entries, indent) + "\n";
}

std::uint64_t saved_member_size(std::string_view key, const Json& value) {
  // Indent, quoted key, ": ", the value one level in, and ",\n" (or, for the
  // last member, the "\n" before the closing brace that the 3 leaves out).
  return indent + quoted_size(key) + 2 + value_size(value, 1) + 2;
}

std::uint64_t saved_size(const Json& entries) {
  if (!entries.is_object()) return value_size(entries, 0) + 1;
  // "{", "}" and the final newline; an empty object is "{}\n".
  std::uint64_t size = 3;
  for (const auto& [key, value] : entries.items()) size += saved_member_size(key, value);
  return size;
}

}  // namespace velmora
