#pragma once
// Writing JSON text: the one string encoder, for answers to pages, SQL rows,
// files on disk and text put into scripts the program runs in a page.
#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.h"

namespace velmora {

// `text` as a JSON string literal, quotes included, appended to `out`. Only
// the quote, the backslash and bytes below 0x20 are escaped; every other
// character is copied as it is (U+2028 and U+2029 included, which are valid
// inside a JavaScript string since ES2019, and "</script>", which only HTML
// would read). A byte that starts no valid UTF-8 sequence becomes U+FFFD.
void append_json_string(std::string& out, std::string_view text);
// The same, as a string of its own.
std::string json_string(std::string_view text);

// A number's shortest decimal text (for a double, the shortest that reads
// back as the same value), appended.
template <class T>
void append_decimal(std::string& out, T value) {
  char buf[32];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out.append(buf, end);
}
// An array of byte values.
void append_json_bytes(std::string& out, const unsigned char* data, std::size_t size);

// A JSON value as text: compact, or with `indent` spaces per level and one
// member or item per line. Strings and keys go through append_json_string;
// a non-finite number, which JSON cannot hold, is written as null.
std::string encode_json(const Json& value, int indent = -1);

}  // namespace velmora
