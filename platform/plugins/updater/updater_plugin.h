#pragma once
// The "updater" plugin: signed self-update from a release manifest.
#include <memory>

#include "bridge/runtime.h"

namespace velmora {

std::unique_ptr<Plugin> updater_plugin();

}  // namespace velmora
