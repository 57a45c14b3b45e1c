// "plugin:menu|…": menus that the page builds, shows as the window's menu
// bar or pops up. Activating one of its items reaches the page as the event
// "menu://activated" with {id} (and, for a check item, its new "checked").
#include "core/key_chord.h"
#include "families/families_internal.h"
#include "families/menu_model.h"
#include "families/menu_presenter.h"

namespace velmora {
namespace {

constexpr std::string_view activated_event = "menu://activated";

// Shared by the family's handlers; lives as long as the application.
struct MenuState {
  explicit MenuState(Runtime& r) : runtime(r) {}
  Runtime& runtime;
  std::shared_ptr<MenuNode> window_menu;  // the tree on show as the menu bar
  unsigned next_id = 1;
};

Result<std::shared_ptr<MenuNode>> node_arg(MenuState& st, const Call& call, std::string_view name = "rid") {
  auto rid = arg_rid(call, name);
  if (!rid) return std::unexpected(rid.error());
  return st.runtime.resources().get<MenuNode>(*rid);
}

// The node's handle; a node whose handle has gone (the page closed it, or
// the page that had it did) gets a new one for the calling page.
std::uint32_t handle_of(MenuState& st, const Call& call, const std::shared_ptr<MenuNode>& node) {
  auto held = st.runtime.resources().get_any(node->rid);
  if (!held || held->get() != node.get()) node->rid = st.runtime.resources().add(call.caller.webview_label, node);
  return node->rid;
}

Json describe(MenuState& st, const Call& call, const std::shared_ptr<MenuNode>& node) {
  return Json{{"rid", handle_of(st, call, node)}, {"id", node->id()}, {"kind", menu_kind_name(node->kind())}};
}

// ---- building nodes from what the page sends ----

Result<std::vector<std::shared_ptr<MenuNode>>> make_items(MenuState& st, const Json& list);

Result<std::shared_ptr<MenuNode>> make_node(MenuState& st, const Json& spec) {
  if (!spec.is_object()) return fail("invalid args for command: a menu item must be an object or a resource id");
  static constexpr std::string_view known[] = {"kind", "id", "text", "enabled", "checked", "accelerator", "icon", "item", "items"};
  for (const auto& [key, value] : spec.items())
    if (std::ranges::find(known, key) == std::end(known)) return fail("invalid args for command: unknown key " + key);
  auto str = [&spec](std::string_view key) -> Result<std::optional<std::string>> {
    auto it = spec.find(key);
    if (it == spec.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return fail("invalid args for command: " + std::string(key) + " must be a string");
    return std::optional<std::string>(it->get<std::string>());
  };
  auto flag = [&spec](std::string_view key, bool fallback) -> Result<bool> {
    auto it = spec.find(key);
    if (it == spec.end() || it->is_null()) return fallback;
    if (!it->is_boolean()) return fail("invalid args for command: " + std::string(key) + " must be a boolean");
    return it->get<bool>();
  };
  auto present = [&spec](std::string_view key) { return spec.contains(key) && !spec[std::string(key)].is_null(); };

  auto kind_name = str("kind");
  if (!kind_name) return std::unexpected(kind_name.error());
  if (!*kind_name) return fail("invalid args for command: missing required key kind");
  auto kind = menu_kind_by_name(**kind_name);
  if (!kind) return std::unexpected(kind.error());
  auto id = str("id");
  auto text = str("text");
  auto accel = str("accelerator");
  auto item = str("item");
  auto enabled = flag("enabled", true);
  auto checked = flag("checked", false);
  for (auto* r : {&id, &text, &accel, &item})
    if (!*r) return std::unexpected(r->error());
  for (auto* r : {&enabled, &checked})
    if (!*r) return std::unexpected(r->error());
  const std::optional<std::string>& accelerator = *accel;
  const std::optional<std::string>& predefined = *item;
  const std::string& kind_text = **kind_name;

  const bool holds = *kind == MenuKind::menu || *kind == MenuKind::submenu;
  if (present("items") && !holds) return fail("items do not apply to a " + kind_text);
  if (present("checked") && *kind != MenuKind::check) return fail("checked does not apply to a " + kind_text);
  if (present("icon") && *kind != MenuKind::icon) return fail("icon does not apply to a " + kind_text);
  if (accelerator && (holds || *kind == MenuKind::predefined)) return fail("accelerator does not apply to a " + kind_text);
  if (predefined.has_value() != (*kind == MenuKind::predefined))
    return fail(*kind == MenuKind::predefined ? "invalid args for command: missing required key item"
                                              : "item does not apply to a " + kind_text);
  if (accelerator)
    if (auto ok = parse_key_chord(*accelerator); !ok) return std::unexpected(ok.error());
  if (predefined && !is_predefined_item(*predefined)) return fail("unknown predefined item: " + *predefined);

  std::string node_id = id->value_or("");
  if (node_id.empty()) node_id = "menu-" + std::to_string(st.next_id++);
  auto node = std::make_shared<MenuNode>(*kind, std::move(node_id));
  node->text = text->value_or("");
  node->enabled = *enabled;
  node->checked = *checked;
  node->accelerator = accelerator;
  node->predefined = predefined.value_or("");
  if (present("icon")) {
    const Json& rid = spec["icon"];
    if (!rid.is_number_unsigned()) return fail("invalid args for command: icon must be an image resource id");
    auto checked = checked_rid(rid.get<std::uint64_t>());
    if (!checked) return std::unexpected(checked.error());
    auto image = st.runtime.resources().get<Image>(*checked);
    if (!image) return std::unexpected(image.error());
    node->icon = *image;
  }
  if (present("items")) {
    auto items = make_items(st, spec["items"]);
    if (!items) return std::unexpected(items.error());
    if (auto ok = node->insert(std::move(*items), std::nullopt); !ok) return std::unexpected(ok.error());
  }
  return node;
}

// Handles for the nodes of a tree built by one call, given only once the
// whole call has succeeded, so a refused call leaves no orphans behind.
void register_new(MenuState& st, const Call& call, const std::shared_ptr<MenuNode>& node) {
  if (node->rid == 0) node->rid = st.runtime.resources().add(call.caller.webview_label, node);
  for (const auto& c : node->children) register_new(st, call, c);
}

// A list of item resource ids and new item descriptions.
Result<std::vector<std::shared_ptr<MenuNode>>> make_items(MenuState& st, const Json& list) {
  if (!list.is_array()) return fail("invalid args for command: items must be an array");
  std::vector<std::shared_ptr<MenuNode>> out;
  for (const auto& entry : list) {
    if (entry.is_number_unsigned()) {
      auto rid = checked_rid(entry.get<std::uint64_t>());
      if (!rid) return std::unexpected(rid.error());
      auto node = st.runtime.resources().get<MenuNode>(*rid);
      if (!node) return std::unexpected(node.error());
      out.push_back(*node);
      continue;
    }
    auto node = make_node(st, entry);
    if (!node) return std::unexpected(node.error());
    out.push_back(*node);
  }
  return out;
}

// ---- showing a tree ----

MenuPresenter::Activated activation(const std::shared_ptr<MenuState>& st) {
  return [st](const std::shared_ptr<MenuNode>& node) {
    Json payload{{"id", node->id()}};
    if (node->kind() == MenuKind::check) payload["checked"] = node->checked;
    st->runtime.events().emit(activated_event, payload);
  };
}

// Without a display, menus can be built but not shown.
Result<MenuPresenter*> presenter_of(const MenuState& st) {
  if (MenuPresenter* presenter = st.runtime.menu_presenter()) return presenter;
  return fail("menus cannot be shown without the GTK shell");
}

Result<void> show_as_menu_bar(const std::shared_ptr<MenuState>& st, const std::shared_ptr<MenuNode>& root) {
  auto presenter = presenter_of(*st);
  if (!presenter) return std::unexpected(presenter.error());
  if (auto ok = (*presenter)->show_menu_bar(*root, activation(st)); !ok) return ok;
  st->window_menu = root;
  return {};
}

// A change to a tree on show is drawn at once.
Result<void> redraw_if_shown(const std::shared_ptr<MenuState>& st, const MenuNode& changed) {
  if (st->window_menu && st->window_menu->contains(changed)) return show_as_menu_bar(st, st->window_menu);
  return {};
}


Result<std::optional<std::pair<double, double>>> position_arg(const Call& call) {
  auto it = call.args.find("at");
  if (it == call.args.end() || it->is_null()) return std::optional<std::pair<double, double>>{};
  auto x = it->is_object() ? it->find("x") : it->end();
  auto y = it->is_object() ? it->find("y") : it->end();
  if (x == it->end() || y == it->end() || !x->is_number() || !y->is_number())
    return fail("invalid args for command: at must be {x, y} in pixels");
  return std::optional(std::pair(x->get<double>(), y->get<double>()));
}

Result<std::size_t> position_of(const Call& call) {
  auto p = arg_u64(call, "position");
  if (!p) return std::unexpected(p.error());
  return static_cast<std::size_t>(*p);
}

using NodeCommand = std::function<Result<Json>(const std::shared_ptr<MenuNode>&, Call&)>;

// A command on the node named by "rid", allowed for the given kinds.
void add_node_command(CommandSet& set, const std::shared_ptr<MenuState>& st, std::string name,
                      std::vector<MenuKind> kinds, NodeCommand fn) {
  set.add_sync(name, RunOn::main,
               [st, name, kinds = std::move(kinds), fn = std::move(fn)](Call& call) -> Result<Json> {
                 auto node = node_arg(*st, call);
                 if (!node) return std::unexpected(node.error());
                 if (std::ranges::find(kinds, (*node)->kind()) == kinds.end())
                   return fail(name + " does not apply to a " + std::string(menu_kind_name((*node)->kind())));
                 return fn(*node, call);
               });
}

// Adds the "items" argument's entries at a position (the end when absent).
Result<Json> add_items(const std::shared_ptr<MenuState>& st, const std::shared_ptr<MenuNode>& node, const Call& call,
                       std::optional<std::size_t> position) {
  auto it = call.args.find("items");
  if (it == call.args.end() || it->is_null()) return fail("invalid args for command: missing required key items");
  auto items = make_items(*st, *it);
  if (!items) return std::unexpected(items.error());
  if (auto ok = node->insert(std::move(*items), position); !ok) return std::unexpected(ok.error());
  register_new(*st, call, node);
  if (auto ok = redraw_if_shown(st, *node); !ok) return std::unexpected(ok.error());
  return nullptr;
}

Json default_menu_spec(const std::string& product) {
  auto predefined = [](const char* name) { return Json{{"kind", "Predefined"}, {"item", name}}; };
  auto submenu = [&](const std::string& text, std::initializer_list<const char*> items) {
    Json list = Json::array();
    for (auto i : items) list.push_back(predefined(i));
    return Json{{"kind", "Submenu"}, {"text", text}, {"items", list}};
  };
  return Json{{"kind", "Menu"},
              {"items",
               {submenu(product, {"about", "separator", "quit"}),
                submenu("Edit", {"undo", "redo", "separator", "cut", "copy", "paste", "selectAll"}),
                submenu("Window", {"minimize", "maximize", "separator", "closeWindow"})}}};
}

}  // namespace

CommandSet menu_family(Runtime& runtime) {
  CommandSet set;
  auto st = std::make_shared<MenuState>(runtime);
  using K = MenuKind;
  const std::vector<MenuKind> holders = {K::menu, K::submenu};
  const std::vector<MenuKind> labelled = {K::submenu, K::item, K::check, K::icon, K::predefined};

  set.add_sync("new", RunOn::main, [st](Call& call) -> Result<Json> {
    auto node = make_node(*st, call.args);
    if (!node) return std::unexpected(node.error());
    register_new(*st, call, *node);
    return Json{{"rid", (*node)->rid}, {"id", (*node)->id()}};
  });
  set.add_sync("create_default", RunOn::main, [st](Call& call) -> Result<Json> {
    auto node = make_node(*st, default_menu_spec(st->runtime.context().config.product_name));
    if (!node) return std::unexpected(node.error());
    register_new(*st, call, *node);
    return Json{{"rid", (*node)->rid}, {"id", (*node)->id()}};
  });

  add_node_command(set, st, "append", holders, [st](const auto& node, Call& call) { return add_items(st, node, call, std::nullopt); });
  add_node_command(set, st, "prepend", holders, [st](const auto& node, Call& call) { return add_items(st, node, call, 0); });
  add_node_command(set, st, "insert", holders, [st](const auto& node, Call& call) -> Result<Json> {
    auto position = position_of(call);
    if (!position) return std::unexpected(position.error());
    return add_items(st, node, call, *position);
  });
  add_node_command(set, st, "remove", holders, [st](const auto& node, Call& call) -> Result<Json> {
    auto item = node_arg(*st, call, "item");
    if (!item) return std::unexpected(item.error());
    if (!node->remove(**item)) return fail("item " + (*item)->id() + " is not in menu " + node->id());
    if (auto ok = redraw_if_shown(st, *node); !ok) return std::unexpected(ok.error());
    return nullptr;
  });
  add_node_command(set, st, "remove_at", holders, [st](const auto& node, Call& call) -> Result<Json> {
    auto position = position_of(call);
    if (!position) return std::unexpected(position.error());
    auto removed = node->remove_at(*position);
    if (!removed) return std::unexpected(removed.error());
    if (auto ok = redraw_if_shown(st, *node); !ok) return std::unexpected(ok.error());
    return describe(*st, call, *removed);
  });
  add_node_command(set, st, "items", holders, [st](const auto& node, Call& call) -> Result<Json> {
    Json list = Json::array();
    for (const auto& c : node->children) list.push_back(describe(*st, call, c));
    return list;
  });
  add_node_command(set, st, "get", holders, [st](const auto& node, Call& call) -> Result<Json> {
    auto id = arg_string(call, "id");
    if (!id) return std::unexpected(id.error());
    auto found = node->find(*id);
    return found ? describe(*st, call, found) : Json(nullptr);
  });
  add_node_command(set, st, "popup", holders, [st](const auto& node, Call& call) -> Result<Json> {
    auto at = position_arg(call);
    if (!at) return std::unexpected(at.error());
    auto window = calling_window(st->runtime, call);
    if (!window) return std::unexpected(window.error());
    auto presenter = presenter_of(*st);
    if (!presenter) return std::unexpected(presenter.error());
    if (auto ok = (*presenter)->popup(**window, *node, *at, activation(st)); !ok) return std::unexpected(ok.error());
    return nullptr;
  });
  // Linux has no menu bar of the application apart from its windows': the
  // application menu is the menu bar of the main window, as is the window menu.
  for (const char* name : {"set_as_app_menu", "set_as_window_menu"})
    add_node_command(set, st, name, {K::menu}, [st](const auto& node, Call& call) -> Result<Json> {
      if (auto window = calling_window(st->runtime, call); !window) return std::unexpected(window.error());
      if (auto ok = show_as_menu_bar(st, node); !ok) return std::unexpected(ok.error());
      return nullptr;
    });
  // The macOS Help and Window menus have no counterpart on Linux: the call is
  // accepted for a submenu and changes nothing, so pages need no platform test.
  for (const char* name : {"set_as_help_menu_for_nsapp", "set_as_windows_menu_for_nsapp"})
    add_node_command(set, st, name, {K::submenu}, [](const auto&, Call&) -> Result<Json> { return nullptr; });

  add_node_command(set, st, "text", labelled, [](const auto& node, Call&) -> Result<Json> { return node->text; });
  add_node_command(set, st, "set_text", labelled, [st](const auto& node, Call& call) -> Result<Json> {
    auto text = arg_string(call, "text");
    if (!text) return std::unexpected(text.error());
    node->text = *text;
    if (auto ok = redraw_if_shown(st, *node); !ok) return std::unexpected(ok.error());
    return nullptr;
  });
  add_node_command(set, st, "is_enabled", labelled, [](const auto& node, Call&) -> Result<Json> { return node->enabled; });
  add_node_command(set, st, "set_enabled", labelled, [st](const auto& node, Call& call) -> Result<Json> {
    if (!call.args.contains("enabled")) return fail("invalid args for command: missing required key enabled");
    auto enabled = arg_bool(call, "enabled", true);
    if (!enabled) return std::unexpected(enabled.error());
    node->enabled = *enabled;
    if (auto ok = redraw_if_shown(st, *node); !ok) return std::unexpected(ok.error());
    return nullptr;
  });
  add_node_command(set, st, "set_accelerator", {K::item, K::check, K::icon}, [st](const auto& node, Call& call) -> Result<Json> {
    auto accelerator = arg_optional_string(call, "accelerator");
    if (!accelerator) return std::unexpected(accelerator.error());
    if (*accelerator)
      if (auto ok = parse_key_chord(**accelerator); !ok) return std::unexpected(ok.error());
    node->accelerator = *accelerator;
    if (auto ok = redraw_if_shown(st, *node); !ok) return std::unexpected(ok.error());
    return nullptr;
  });
  add_node_command(set, st, "is_checked", {K::check}, [](const auto& node, Call&) -> Result<Json> { return node->checked; });
  add_node_command(set, st, "set_checked", {K::check}, [st](const auto& node, Call& call) -> Result<Json> {
    if (!call.args.contains("checked")) return fail("invalid args for command: missing required key checked");
    auto checked = arg_bool(call, "checked", false);
    if (!checked) return std::unexpected(checked.error());
    node->checked = *checked;
    if (auto ok = redraw_if_shown(st, *node); !ok) return std::unexpected(ok.error());
    return nullptr;
  });
  add_node_command(set, st, "set_icon", {K::icon}, [st](const auto& node, Call& call) -> Result<Json> {
    std::shared_ptr<Image> icon;
    if (call.args.contains("icon") && !call.args["icon"].is_null()) {
      auto rid = arg_rid(call, "icon");
      if (!rid) return std::unexpected(rid.error());
      auto image = st->runtime.resources().get<Image>(*rid);
      if (!image) return std::unexpected(image.error());
      icon = *image;
    }
    node->icon = std::move(icon);
    if (auto ok = redraw_if_shown(st, *node); !ok) return std::unexpected(ok.error());
    return nullptr;
  });
  return set;
}

}  // namespace velmora
