#pragma once
// The web-view shell on GTK 3 + WebKitGTK: the operations the application
// layer calls. A macOS backend would provide the same functions.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/runtime.h"
#include "core/context.h"
#include "gtk/menu_kit.h"

namespace velmora {

class App;  // the running application: windows, paths, plugin state, menus

using SetupHook = std::function<Result<void>(App&)>;

struct AppBuilder {
  std::vector<std::unique_ptr<Plugin>> plugins;
  SetupHook setup_hook;
  bool default_menu = true;  // the shell's own menu bar, until the application installs one
};

AppBuilder new_app_builder();
// Appends the plugin; one with the same name as an earlier one replaces it
// and goes last.
void register_plugin(AppBuilder& builder, std::unique_ptr<Plugin> plugin);
void set_setup_hook(AppBuilder& builder, SetupHook hook);
// Builds the application (shell facilities, then each plugin in order) and
// runs the event loop. Returns only when the application cannot be built;
// otherwise the process ends with the loop's exit code.
Error run_app(AppBuilder builder, AppContext context);

const PathService& path_service(App& app);
Result<std::filesystem::path> resource_directory(const PathService& paths);
// The window of that label if it holds exactly one web view.
std::shared_ptr<Window> find_window(App& app, std::string_view label);
// Queues the script on the event loop; callable from any thread; never waits.
Result<void> run_script(Window& window, std::string script);
Runtime& runtime(App& app);

// Menus. Items are owned until they are put into a submenu or menu bar,
// which keeps references of its own; whatever a failed build made is
// released with its owners.
//
// A predefined item; without a label it shows its kind's own.
Result<MenuItem> standard_menu_item(App& app, StandardItemKind kind, std::optional<std::string> label = {},
                                    std::optional<AboutInfo> about = {});
// An item whose activation calls every menu listener with `id`.
Result<MenuItem> custom_menu_item(App& app, std::string id, std::string label, bool enabled,
                                  std::optional<std::string> accelerator);
Result<MenuItem> make_submenu(App& app, std::string title, bool enabled, std::span<const MenuItem> items);
Result<MenuBar> make_menu_bar(App& app, std::span<const MenuItem> submenus);
// The menu bar of a table: its predefined and custom items in submenus.
Result<MenuBar> make_menu_bar(App& app, const MenuTable& table);
// Shows the bar above the main window's web view and binds its shortcuts to
// that window; returns the bar it replaces (none when there was none).
Result<std::optional<MenuBar>> install_menu_bar(App& app, MenuBar bar);
void add_menu_listener(App& app, MenuListener listener);

// Hands the URL to the desktop's default handler without a shell and
// without waiting for it, if `check_openable_url` lets it go.
Result<void> open_external_url(std::string_view url);

// The state of a registered plugin; a plugin that is not registered is a
// programming error and stops the program.
template <class P>
P& require_plugin_state(App& app) {
  auto* p = dynamic_cast<P*>(runtime(app).plugin(P::plugin_name));
  if (p == nullptr) {
    std::fprintf(stderr, "plugin %.*s is not registered\n", static_cast<int>(P::plugin_name.size()),
                 P::plugin_name.data());
    std::abort();
  }
  return *p;
}

}  // namespace velmora
