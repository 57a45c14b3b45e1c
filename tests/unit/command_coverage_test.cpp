// Every key the permission table grants reaches a handler, unless it is on
// the one list of keys that are deliberately not served; and that list names
// only granted keys that really have no handler.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "families/families.h"
#include "gtk/dbus_notifier.h"
#include "gtk/gtk_dialogs.h"
#include "gtk/shell.h"
#include "plugin_host.h"
#include "plugins/dialog/dialog_plugin.h"
#include "plugins/fs/fs_plugin.h"
#include "plugins/notification/notification_plugin.h"
#include "plugins/shell/shell_plugin.h"
#include "plugins/sql/sql_plugin.h"
#include "plugins/store/store_plugin.h"
#include "plugins/updater/updater_plugin.h"
#include "temp_dir.h"
#include "unserved_commands.h"

namespace velmora {
namespace {

// Starts the built-in families and each plugin the same way the program does, then checks the
// grant table against the handlers in both directions.
TEST(CommandCoverage, EveryGrantedKeyIsServedOrListedAsUnserved) {
  TempDir home("command-coverage");
  setenv("HOME", home.path().c_str(), 1);  // the SQL plugin opens its preloaded database there
  testing_support::PluginHost host;
  // sets holds (name, CommandSet) pairs; the plugins' sets are appended below so that served() can
  // search every family by name.
  auto sets = builtin_families(host);
  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(fs_plugin());
  plugins.push_back(std::make_unique<DialogPlugin>(std::make_unique<GtkDialogs>()));
  plugins.push_back(std::make_unique<StorePlugin>());
  plugins.push_back(std::make_unique<SqlPlugin>());
  plugins.push_back(updater_plugin());
  plugins.push_back(std::make_unique<ShellPlugin>(open_external_url));
  plugins.push_back(std::make_unique<NotificationPlugin>(make_dbus_notifier));
  for (auto& plugin : plugins) {
    CommandSet commands;
    // find gives nullptr for a plugin with no settings entry, and initialize receives that as-is.
    const Json* settings = host.context().config.plugin_settings.find(plugin->name());
    ASSERT_TRUE(plugin->initialize(host, settings, commands)) << plugin->name();
    sets.emplace_back(std::string(plugin->name()), std::move(commands));
  }
  // Keys have the form "plugin:<family>|<command>", and bar - 7 is the family's length because
  // "plugin:" is 7 characters. For example, "plugin:fs|open" has bar = 9, which gives family "fs"
  // and command "open".
  auto served = [&](std::string_view key) {
    const auto bar = key.find('|');
    const auto family = key.substr(std::string_view("plugin:").size(), bar - 7);
    for (const auto& [name, set] : sets)
      if (name == family && set.find(key.substr(bar + 1))) return true;
    return false;
  };

  // Views into the unserved list's entries. A false .second from insert marks a duplicate.
  std::set<std::string_view> unserved;
  for (const auto& entry : manifest::unserved_commands) {
    EXPECT_TRUE(unserved.insert(entry.key).second) << entry.key << " is listed twice";
    EXPECT_FALSE(entry.reason.empty()) << entry.key;
    EXPECT_TRUE(host.context().access_control.table.allowed.contains(entry.key)) << entry.key << " is not granted";
    EXPECT_FALSE(served(entry.key)) << entry.key << " is served but still listed as unserved";
  }
  // Second direction: each granted key that is not listed as unserved must reach a handler.
  for (const auto& [key, grants] : host.context().access_control.table.allowed) {
    if (unserved.contains(key)) continue;
    EXPECT_TRUE(served(key)) << key << " is granted but has no handler";
  }
}

}  // namespace
}  // namespace velmora
