#pragma once
// The "store" plugin: key-value stores saved as JSON files.
#include "bridge/runtime.h"

namespace velmora {

class StorePlugin final : public Plugin {
 public:
  static constexpr std::string_view plugin_name = "store";
  std::string_view name() const override { return plugin_name; }
  Result<void> initialize(Runtime& runtime, const Json* settings, CommandSet& commands) override;
};

}  // namespace velmora
