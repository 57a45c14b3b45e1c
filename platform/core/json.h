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

// Parses JSON from outside the program. Text nested deeper than
// max_json_depth is refused as soon as the parser reaches that depth.
Result<Json> parse_json(std::string_view text);

}  // namespace velmora
