#pragma once
// The "updater" plugin: signed self-update from a release manifest.
#include "bridge/runtime.h"

namespace velmora {

class UpdaterPlugin final : public Plugin {
 public:
  static constexpr std::string_view plugin_name = "updater";
  std::string_view name() const override { return plugin_name; }
  Result<void> initialize(Runtime& runtime, const Json* settings, CommandSet& commands) override;
};

}  // namespace velmora
