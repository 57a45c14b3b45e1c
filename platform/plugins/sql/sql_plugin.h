#pragma once
// The "sql" plugin: SQL databases over SQLite.
#include "bridge/runtime.h"

namespace velmora {

class SqlPlugin final : public Plugin {
 public:
  static constexpr std::string_view plugin_name = "sql";
  std::string_view name() const override { return plugin_name; }
  Result<void> initialize(Runtime& runtime, const Json* settings, CommandSet& commands) override;
};

}  // namespace velmora
