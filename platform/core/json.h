#pragma once
// JSON values: nlohmann's ordered-by-key map type, so objects keep byte order
// of their keys, which is the order the manifest's maps require.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace velmora {
using Json = nlohmann::json;

// How deeply arrays and objects may nest in JSON that comes from outside the
// program (pages, files on disk, the network). Writing, copying and comparing
// a value recurse once per level; this keeps that far inside any thread's
// stack, and far above what real data needs.
inline constexpr std::size_t max_json_depth = 512;

// Spare bytes after the text that let parse_json read it in place.
inline constexpr std::size_t json_padding = 64;

// Parses JSON from outside the program. Fails with the parser's own words,
// or, for text nested deeper than max_json_depth, a text naming the limit;
// nothing deeper is ever built. When `readable` bytes from text.data() may be
// read (at least text.size() plus json_padding), the text is parsed where it
// lies instead of being copied. A "\uXXXX" escape of a lone UTF-16 surrogate
// reads as U+FFFD.
Result<Json> parse_json(std::string_view text, std::size_t readable = 0);

}  // namespace velmora
