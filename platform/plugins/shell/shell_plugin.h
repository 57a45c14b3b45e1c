#pragma once
// The "shell" plugin: opening links with the desktop's default handler.
// The menu's Support action finds it by `plugin_name`.
#include "bridge/runtime.h"

namespace velmora {

class ShellPlugin final : public Plugin {
 public:
  static constexpr std::string_view plugin_name = "shell";
  std::string_view name() const override { return plugin_name; }
  Result<void> initialize(Runtime& runtime, const Json* settings, CommandSet& commands) override;
};

}  // namespace velmora
