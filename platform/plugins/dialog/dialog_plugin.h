/*
 * Wraps a Dialogs backend as the plugin named "dialog". The plugin owns the backend it is given at
 * construction, and the commands that initialize registers show their dialogs through it.
 */
#pragma once
// The "dialog" plugin: native open, save and message dialogs.
#include <memory>

#include "bridge/runtime.h"
#include "plugins/dialog/dialogs.h"

namespace velmora {

class DialogPlugin final : public Plugin {
 public:
  explicit DialogPlugin(std::unique_ptr<Dialogs> dialogs) : dialogs_(std::move(dialogs)) {}
  static constexpr std::string_view plugin_name = "dialog";
  std::string_view name() const override { return plugin_name; }
  Result<void> initialize(Runtime& runtime, const Json* settings, CommandSet& commands) override;
  std::string page_script() const override;

 private:
  std::unique_ptr<Dialogs> dialogs_;
};

}  // namespace velmora
