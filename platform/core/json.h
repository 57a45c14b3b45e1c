#pragma once
// JSON values: nlohmann's ordered-by-key map type, so objects keep byte order
// of their keys, which is the order the manifest's maps require.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace velmora {
using Json = nlohmann::json;

// The deepest nesting of arrays and objects that parse_json accepts: deep
// enough for any real document, shallow enough that no walk over a parsed
// value can exhaust a thread's stack.
inline constexpr std::size_t max_json_depth = 512;

// Parses JSON text that comes from outside (a page, a file). Fails with
// "invalid JSON" or, past max_json_depth, a text naming the limit. When
// `readable` bytes from text.data() may be read (at least text.size() plus
// json_padding), the text is parsed where it lies instead of being copied.
Result<Json> parse_json(std::string_view text, std::size_t readable = 0);
// Spare bytes after the text that let parse_json read it in place.
inline constexpr std::size_t json_padding = 64;
}
