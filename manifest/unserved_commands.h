#pragma once
// Keys the permission table grants that no family or plugin serves, each with
// the reason. The bridge answers them like any unknown command (`plugin tray
// not found` for the absent tray family, `Command <name> not found` for the
// others). A test checks this list against the table and the registered
// handlers both ways, so a new granted key without a handler, or a handler
// added for a key still listed here, fails the build's tests.
#include <string_view>

namespace velmora::manifest {

struct UnservedCommand {
  std::string_view key;
  std::string_view reason;
};

inline constexpr std::string_view no_tray = "the shell carries no tray: no tray icon is configured";
inline constexpr std::string_view no_lifecycle = "the shell reports no application lifecycle events to listen to";
inline constexpr std::string_view fs_scope_name =
    "a scope permission's name that the catalog lists as a command; it names no operation";
inline constexpr std::string_view mobile_notification =
    "mobile notification API (channels, scheduling, actions); the desktop service offers only notify";

inline constexpr UnservedCommand unserved_commands[] = {
    {"plugin:app|register_listener", no_lifecycle},
    {"plugin:app|remove_listener", no_lifecycle},
    {"plugin:fs|scope-app-index", fs_scope_name},
    {"plugin:fs|scope-app-recursive", fs_scope_name},
    {"plugin:notification|batch", mobile_notification},
    {"plugin:notification|cancel", mobile_notification},
    {"plugin:notification|check_permissions", mobile_notification},
    {"plugin:notification|create_channel", mobile_notification},
    {"plugin:notification|delete_channel", mobile_notification},
    {"plugin:notification|get_active", mobile_notification},
    {"plugin:notification|get_pending", mobile_notification},
    {"plugin:notification|list_channels", mobile_notification},
    {"plugin:notification|permission_state", mobile_notification},
    {"plugin:notification|register_action_types", mobile_notification},
    {"plugin:notification|register_listener", mobile_notification},
    {"plugin:notification|remove_active", mobile_notification},
    {"plugin:notification|show", mobile_notification},
    {"plugin:tray|get_by_id", no_tray},
    {"plugin:tray|new", no_tray},
    {"plugin:tray|remove_by_id", no_tray},
    {"plugin:tray|set_icon", no_tray},
    {"plugin:tray|set_icon_as_template", no_tray},
    {"plugin:tray|set_menu", no_tray},
    {"plugin:tray|set_show_menu_on_left_click", no_tray},
    {"plugin:tray|set_temp_dir_path", no_tray},
    {"plugin:tray|set_title", no_tray},
    {"plugin:tray|set_tooltip", no_tray},
    {"plugin:tray|set_visible", no_tray},
    {"plugin:webview|internal_toggle_devtools",
     "the shell offers no developer tools to toggle"},
};

}  // namespace velmora::manifest
