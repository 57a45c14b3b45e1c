#pragma once
// The "notification" plugin: desktop notifications.
#include "bridge/runtime.h"

namespace velmora {

class NotificationPlugin final : public Plugin {
 public:
  static constexpr std::string_view plugin_name = "notification";
  std::string_view name() const override { return plugin_name; }
  Result<void> initialize(Runtime& runtime, const Json* settings, CommandSet& commands) override;
};

}  // namespace velmora
