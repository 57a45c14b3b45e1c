#pragma once
// JSON values: nlohmann's ordered-by-key map type, so objects keep byte order
// of their keys, which is the order the manifest's maps require.
#include <nlohmann/json.hpp>

namespace velmora {
using Json = nlohmann::json;
}
