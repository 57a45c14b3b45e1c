#pragma once
// The shell's built-in command families ("plugin:app|…", "plugin:window|…").
#include <string>
#include <utility>
#include <vector>

#include "bridge/runtime.h"

namespace velmora {

// The version of this web-view shell, reported by "plugin:app|shell_version".
inline constexpr std::string_view shell_version = "1.0.0";

std::vector<std::pair<std::string, CommandSet>> builtin_families(Runtime& runtime);

}  // namespace velmora
