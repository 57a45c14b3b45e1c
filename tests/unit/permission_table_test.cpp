// The resolved permission table the command bridge consults: its exact keys,
// the grant pairs behind each, and the maps that must stay empty.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/context.h"
#include "permissions.h"
#include "unwrap.h"

namespace velmora {
namespace {

// The table the program carries: the one inside the start-up context, with
// the remote origin this build was configured with.
constexpr std::string_view remote_pattern = VELMORA_TEST_REMOTE_ORIGIN "/*";

// The context is built once, by the first test that asks, and kept in a function-local static so
// the returned reference stays valid for the whole run; every test reads the same table.
const PermissionTable& table() {
  static const AppContext context = unwrap(build_app_context(AssetTable{}));
  return context.access_control.table;
}

// Commands per family in table order; "*2" marks a key with two grant pairs.
struct Family {
  const char* name;
  // A trailing "*2" marks a command whose key holds two grant pairs; expected_pairs strips it
  // before building the key.
  std::vector<std::string> commands;
};
// The families hold 7, 4, 5, 22, 8, 1, 11, 4 and 26 commands, which add up to the 88 checked
// below; each key gets one pair.
const Family builtin_families[] = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version", "version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
      "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_show_menu_on_left_click",
      "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position", "inner_size",
      "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
      "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
      "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor", "theme",
      "title"}},
};
// These lists hold 53 commands in all. The five marked "*2" raise the pairs here to 58, so
// together with the 88 built-in pairs the table holds 146. Entries such as "scope-app-index"
// become keys verbatim, hyphens included.
const Family plugin_families[] = {
    {"dialog", {"message", "open*2", "save*2"}},
    {"fs",
     {"exists", "mkdir", "read", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "scope-app-index", "scope-app-recursive", "write"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
      "is_permission_granted", "list_channels", "notify*2", "permission_state", "register_action_types",
      "register_listener", "remove_active", "request_permission", "show"}},
    {"shell", {"open*2"}},
    {"sql", {"close", "execute", "load", "select*2"}},
    {"store",
     {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset", "save",
      "set", "values"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
};

// key -> number of grant pairs
std::map<std::string, std::size_t> expected_pairs(std::span<const Family> families) {
  std::map<std::string, std::size_t> pairs;
  for (const auto& family : families) {
    for (std::string command : family.commands) {
      // For "open*2" in family "dialog", n is 2, the suffix is cut to "open", and the map gets
      // plugin:dialog|open -> 2.
      std::size_t n = command.ends_with("*2") ? 2 : 1;
      if (n == 2) command.resize(command.size() - 2);
      // Built-in families get the same "plugin:" prefix as plugins. Within one family, a repeated
      // command would overwrite its earlier count.
      pairs["plugin:" + std::string(family.name) + "|" + command] = n;
    }
  }
  return pairs;
}

TEST(PermissionTable, HoldsExactlyTheGrantedKeysWithTheirPairs) {
  auto builtin = expected_pairs(builtin_families);
  auto plugins = expected_pairs(plugin_families);
  EXPECT_EQ(builtin.size(), 88u);
  EXPECT_EQ(plugins.size(), 53u);
  auto expected = builtin;
  // The two lists share no family names, so no key collides; if one did, insert would keep the
  // built-in count.
  expected.insert(plugins.begin(), plugins.end());

  std::map<std::string, std::size_t> actual;
  std::size_t grants = 0;
  for (const auto& [key, list] : table().allowed) {
    // A list of odd length would mean a grant without its other half, and the division below would
    // then drop it from the count.
    EXPECT_EQ(list.size() % 2, 0u) << key;
    actual[key] = list.size() / 2;
    grants += list.size();
  }
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(actual.size(), 141u);
  // The 292 grants are 146 pairs of two: one pair for each of the 141 keys, plus a second pair for
  // five of them.
  EXPECT_EQ(grants, 292u);

  // These are commands that were not granted within a listed family, or that belong to a family
  // with no grants at all; they must stay absent.
  for (auto key : {"plugin:fs|write_text_file", "plugin:fs|write_file", "plugin:fs|open", "plugin:shell|execute",
                   "plugin:webview|print", "plugin:dialog|confirm", "plugin:dialog|ask", "plugin:log|log"})
    EXPECT_FALSE(table().allowed.contains(key)) << key;
}

// Every grant is one half of a pair: local first, then remote with the
// remote URL pattern, both for the main window only and without scopes.
TEST(PermissionTable, GrantsComeInLocalRemotePairsForTheMainWindow) {
  std::size_t local = 0, remote = 0;
  for (const auto& [key, list] : table().allowed) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      SCOPED_TRACE(key + " #" + std::to_string(i));
      const CommandGrant& grant = list[i];
      ASSERT_EQ(grant.window_patterns.size(), 1u);
      EXPECT_EQ(grant.window_patterns[0].source(), "main");
      EXPECT_TRUE(grant.webview_patterns.empty());
      EXPECT_FALSE(grant.scope_id);
      // In each pair the even index holds the local grant and the odd index holds the remote
      // grant.
      if (i % 2 == 0) {
        EXPECT_TRUE(std::holds_alternative<LocalOrigin>(grant.origin));
        ++local;
      } else {
        auto* origin = std::get_if<RemoteOrigin>(&grant.origin);
        ASSERT_TRUE(origin);
        EXPECT_EQ(origin->url_pattern.source(), remote_pattern);
        ++remote;
      }
    }
  }
  // One local grant and one remote grant for each of the 146 pairs.
  EXPECT_EQ(local, 146u);
  EXPECT_EQ(remote, 146u);
}

TEST(PermissionTable, OnlyTheFileSystemHasGlobalScopesAndNothingIsDenied) {
  ASSERT_EQ(table().global_scopes.size(), 1u);
  const auto& fs = table().global_scopes.at("fs");
  // The file-system scope is present but empty on both sides.
  EXPECT_TRUE(fs.allow.empty());
  EXPECT_TRUE(fs.deny.empty());
  EXPECT_TRUE(table().denied.empty());
  EXPECT_TRUE(table().command_scopes.empty());
  EXPECT_FALSE(table().check_own_commands);
}

TEST(PermissionTable, BuildsWithAnyRemotePatternAndRefusesABadOne) {
  auto other = manifest::build_permission_table("https://archive.velmora.test/*");
  ASSERT_TRUE(other) << other.error().message;
  // Index 1 is the remote half of the first pair of a built-in key that has a single pair.
  const auto& grant = other->allowed.at("plugin:window|title")[1];
  EXPECT_EQ(std::get<RemoteOrigin>(grant.origin).url_pattern.source(), "https://archive.velmora.test/*");

  // A non-pattern, a wildcard inside the host and an empty string must each fail with a message
  // instead of producing a table.
  for (auto bad : {"not a pattern", "https://*.velmora.test/*", ""}) {
    SCOPED_TRACE(bad);
    auto table = manifest::build_permission_table(bad);
    ASSERT_FALSE(table);
    EXPECT_FALSE(table.error().message.empty());
  }
}

}  // namespace
}  // namespace velmora
