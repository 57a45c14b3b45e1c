#pragma once
// The "fs" plugin: file access limited to what the user picks.
#include "bridge/runtime.h"

namespace velmora {

class FsPlugin final : public Plugin {
 public:
  static constexpr std::string_view plugin_name = "fs";
  std::string_view name() const override { return plugin_name; }
  Result<void> initialize(Runtime& runtime, const Json* settings, CommandSet& commands) override;
};

}  // namespace velmora
