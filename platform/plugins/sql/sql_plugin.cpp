/*
 * Sets up the sql plugin: databases live in the app configuration directory, and each connection
 * string in the optional "preload" setting is opened before anything else. The page commands are
 * registered only after every preload has opened, and on exit every database is closed.
 */
#include "plugins/sql/sql_plugin.h"

namespace velmora {

Result<void> SqlPlugin::initialize(Runtime& runtime, const Json* settings, CommandSet& commands) {
  auto config_dir = runtime.paths().resolve(BaseDirectory::app_config);
  if (!config_dir) return std::unexpected(config_dir.error());
  databases_ = std::make_unique<sql::Databases>(*config_dir);

  if (settings != nullptr) {
    auto preload = settings->find("preload");
    if (preload != settings->end()) {
      if (!preload->is_array()) return fail("the \"preload\" setting must be a list of connection strings");
      for (const auto& entry : *preload) {
        if (!entry.is_string()) return fail("the \"preload\" setting must be a list of connection strings");
        const auto& connection = entry.get_ref<const std::string&>();
        if (auto opened = databases_->open_now(connection); !opened)
          return fail("cannot load " + connection + ": " + opened.error().message);
      }
    }
  }
  databases_->add_commands(commands);
  return {};
}

void SqlPlugin::on_exit() {
  // databases_ stays null when initialize failed before creating it, so there is nothing to close.
  if (databases_) databases_->close_all();
}

}  // namespace velmora
