#pragma once
// The "fs" plugin: file access limited to what the user picks.
#include <memory>

#include "bridge/runtime.h"

namespace velmora {

std::unique_ptr<Plugin> fs_plugin();

}  // namespace velmora
