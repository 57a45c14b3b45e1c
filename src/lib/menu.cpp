#include "lib/menu.h"

#include "build_config.h"
#include "core/json_writer.h"
#include "gtk/shell.h"
#include "plugins/shell/shell_plugin.h"

namespace velmora {
namespace {

// A page of the archive reloads itself. Any other document is the engine's
// page for a failed load, the offline page, or a page the archive sent the
// window to: reloading the first two reloads an empty document and leaves
// the window dead, so the start page is loaded again instead.
std::string reload_script() {
  std::string script = "(function(){if(window.location.origin===";
  script += json_string(build_config::remote_origin);
  script += ")window.location.reload();else window.location.replace(";
  script += json_string(build_config::frontend_origin);
  script += ");})();";
  return script;
}

}  // namespace

Result<void> setup_menu(App& app) {
  using K = StandardItemKind;
  const MenuTable table = {
      {"Velmora",
       {PredefinedEntry{K::about, "About Velmora"}, K::separator, K::services, K::separator, K::hide, K::hide_others,
        K::show_all, K::separator, K::quit}},
      {"File", {CustomEntry{"print", "Print", "CmdOrCtrl+P"}, K::separator, K::close_window}},
      {"Edit", {K::undo, K::redo, K::separator, K::cut, K::copy, K::paste, K::select_all}},
      {"View", {CustomEntry{"reload", "Reload", "CmdOrCtrl+R"}, K::full_screen}},
      {"Window", {K::minimize, K::zoom, K::separator, K::close_window}},
      {"Help", {CustomEntry{"support", "Velmora Support"}}},
  };
  auto bar = make_menu_bar(app, table);
  if (!bar) return std::unexpected(bar.error());
  auto replaced = install_menu_bar(app, std::move(*bar));
  if (!replaced) return std::unexpected(replaced.error());
  replaced->reset();  // the shell's default bar is no longer needed
  add_menu_listener(app, handle_menu_event);
  return {};
}

void handle_menu_event(App& app, std::string_view id) {
  auto run_in_main = [&](std::string script) {
    if (auto window = find_window(app, "main")) (void)run_script(*window, std::move(script));
  };
  if (id == "print") {
    run_in_main("window.print()");
  } else if (id == "reload") {
    run_in_main(reload_script());
  } else if (id == "support") {
    require_plugin_state<ShellPlugin>(app);
    (void)open_external_url(build_config::support_url);
  }
}

}  // namespace velmora
