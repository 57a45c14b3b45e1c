#include "lib/menu.h"

#include <initializer_list>
#include <vector>

#include "build_config.h"
#include "gtk/shell.h"
#include "lib/offline.h"
#include "plugins/shell/shell_plugin.h"

namespace velmora {
namespace {

// One line of the menu table: a predefined kind (with an optional label of
// its own), or a custom item when `kind` is absent.
struct Entry {
  std::optional<StandardItemKind> kind;
  std::string_view label = {};
  std::string_view id = {};
  std::optional<std::string_view> accelerator = {};
};

Entry standard(StandardItemKind kind, std::string_view label = {}) { return {kind, label}; }
Entry custom(std::string_view id, std::string_view label, std::optional<std::string_view> accel = {}) {
  return {std::nullopt, label, id, accel};
}

Result<MenuItem> make_entry(App& app, const Entry& e) {
  if (!e.kind)
    return custom_menu_item(app, std::string(e.id), std::string(e.label), true,
                            e.accelerator ? std::optional<std::string>(*e.accelerator) : std::nullopt);
  return standard_menu_item(app, *e.kind,
                            e.label.empty() ? std::nullopt : std::optional<std::string>(e.label));
}

// A page of the archive reloads itself. Any other document is the engine's
// page for a failed load, the offline page, or a page the archive sent the
// window to: reloading the first two reloads an empty document and leaves
// the window dead, so the start page is loaded again instead.
std::string reload_script() {
  std::string script = "(function(){if(window.location.origin===";
  script += encode_json_string(build_config::remote_origin);
  script += ")window.location.reload();else window.location.replace(";
  script += encode_json_string(build_config::frontend_origin);
  script += ");})();";
  return script;
}

}  // namespace

Result<void> setup_menu(App& app) {
  using K = StandardItemKind;
  const std::pair<std::string_view, std::vector<Entry>> table[] = {
      {"Velmora",
       {standard(K::about, "About Velmora"), standard(K::separator), standard(K::services), standard(K::separator),
        standard(K::hide), standard(K::hide_others), standard(K::show_all), standard(K::separator),
        standard(K::quit)}},
      {"File", {custom("print", "Print", "CmdOrCtrl+P"), standard(K::separator), standard(K::close_window)}},
      {"Edit",
       {standard(K::undo), standard(K::redo), standard(K::separator), standard(K::cut), standard(K::copy),
        standard(K::paste), standard(K::select_all)}},
      {"View", {custom("reload", "Reload", "CmdOrCtrl+R"), standard(K::full_screen)}},
      {"Window", {standard(K::minimize), standard(K::zoom), standard(K::separator), standard(K::close_window)}},
      {"Help", {custom("support", "Velmora Support")}},
  };

  // Whatever was made before a failure is released with these vectors.
  std::vector<MenuItem> submenus;
  for (const auto& [title, entries] : table) {
    std::vector<MenuItem> items;
    for (const auto& e : entries) {
      auto item = make_entry(app, e);
      if (!item) return std::unexpected(item.error());
      items.push_back(std::move(*item));
    }
    auto submenu = make_submenu(app, std::string(title), true, items);
    if (!submenu) return std::unexpected(submenu.error());
    submenus.push_back(std::move(*submenu));
  }
  auto bar = make_menu_bar(app, submenus);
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
