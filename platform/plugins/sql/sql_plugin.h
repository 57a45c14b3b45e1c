#pragma once
// The "sql" plugin: SQL databases over SQLite, files in the per-user
// configuration directory.
#include <memory>

#include "bridge/runtime.h"
#include "plugins/sql/databases.h"

namespace velmora {

class SqlPlugin final : public Plugin {
 public:
  static constexpr std::string_view plugin_name = "sql";
  std::string_view name() const override { return plugin_name; }
  // Opens every database of the settings' "preload" list; one that cannot
  // be opened fails the initialisation.
  Result<void> initialize(Runtime& runtime, const Json* settings, CommandSet& commands) override;
  // Stops every statement and closes every database.
  void on_exit() override;

 private:
  std::unique_ptr<sql::Databases> databases_;
};

}  // namespace velmora
