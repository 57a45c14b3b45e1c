#pragma once
// The "dialog" plugin: native open, save and message dialogs.
#include "bridge/runtime.h"

namespace velmora {

class DialogPlugin final : public Plugin {
 public:
  static constexpr std::string_view plugin_name = "dialog";
  std::string_view name() const override { return plugin_name; }
  Result<void> initialize(Runtime& runtime, const Json* settings, CommandSet& commands) override;
  std::string page_script() const override;
};

}  // namespace velmora
