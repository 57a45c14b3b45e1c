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
  std::string window_menu_owner;          // the web view whose page put it there
  unsigned next_id = 1;
};

// The node's handle; a node whose handle has gone (the page closed it, or
// the page that had it did) gets a new one for the calling page.
std::uint32_t handle_of(MenuState& st, const Call& call, const std::shared_ptr<MenuNode>& node) {
  auto held = st.runtime.resources().get_any(node->rid);
  if (!held || held->get() != node.get()) node->rid = st.runtime.resources().add(call.caller, node);
  return node->rid;
}

Json describe(MenuState& st, const Call& call, const std::shared_ptr<MenuNode>& node) {
  return Json{{"rid", handle_of(st, call, node)}, {"id", node->id()}, {"kind", menu_kind_name(node->kind())}};
}

// ---- building nodes from what the page sends ----

struct KindName {
  Result<MenuKind> read(Json& value, std::string_view name, const Call& call) const {
    auto text = arg::Text{}.read(value, name, call);
    if (!text) return std::unexpected(text.error());
    return menu_kind_by_name(*text);
  }
};

// What describes one new node; "icon" and "items" are looked at once the
// kind is known to take them.
const auto node_fields = arg::fields(
    arg::required("kind", KindName{}), arg::optional("id", arg::Text{}), arg::optional("text", arg::Text{}),
    arg::optional("accelerator", arg::Text{}), arg::optional("item", arg::Text{}),
    arg::defaulted("enabled", arg::Flag{}, true), arg::optional("checked", arg::Flag{}),
    arg::optional("icon", arg::Any{}), arg::optional("items", arg::Any{}));
using NodeSpec = decltype(arg::read(std::declval<Json&>(), std::declval<const Call&>(), node_fields))::value_type;

Result<std::vector<std::shared_ptr<MenuNode>>> make_items(MenuState& st, const Call& call, Json& list);

// A node without an id gets one made up.
std::shared_ptr<MenuNode> new_node(MenuState& st, MenuKind kind, std::string id) {
  if (id.empty()) id = "menu-" + std::to_string(st.next_id++);
  return std::make_shared<MenuNode>(kind, std::move(id));
}

Result<std::shared_ptr<MenuNode>> build_node(MenuState& st, const Call& call, NodeSpec spec) {
  auto& [kind, id, text, accelerator, predefined, enabled, checked, icon, items] = spec;
  const std::string kind_text(menu_kind_name(kind));
  const bool holds = kind == MenuKind::menu || kind == MenuKind::submenu;
  if (items && !holds) return fail("items do not apply to a " + kind_text);
  if (checked && kind != MenuKind::check) return fail("checked does not apply to a " + kind_text);
  if (icon && kind != MenuKind::icon) return fail("icon does not apply to a " + kind_text);
  if (accelerator && (holds || kind == MenuKind::predefined)) return fail("accelerator does not apply to a " + kind_text);
  if (predefined.has_value() != (kind == MenuKind::predefined))
    return fail(kind == MenuKind::predefined ? arg::missing_key("item") : "item does not apply to a " + kind_text);
  if (accelerator)
    if (auto ok = parse_key_chord(*accelerator); !ok) return std::unexpected(ok.error());
  std::optional<StandardItemKind> standard;
  if (predefined) {
    auto named = standard_item_by_name(*predefined);
    if (!named) return std::unexpected(named.error());
    standard = *named;
  }

  auto node = new_node(st, kind, id.value_or(""));
  node->text = text.value_or("");
  node->enabled = enabled;
  node->checked = checked.value_or(false);
  node->accelerator = accelerator;
  node->predefined = standard;
  if (icon) {
    if (!icon->is_number_unsigned()) return fail(invalid_args("icon must be an image resource id"));
    auto rid = arg::resource_id(icon->get<std::uint64_t>());
    if (!rid) return std::unexpected(rid.error());
    auto image = st.runtime.resources().get<Image>(*rid);
    if (!image) return std::unexpected(image.error());
    node->icon = *image;
  }
  if (items) {
    auto children = make_items(st, call, *items);
    if (!children) return std::unexpected(children.error());
    if (auto ok = node->insert(std::move(*children), std::nullopt); !ok) return std::unexpected(ok.error());
  }
  return node;
}

Result<std::shared_ptr<MenuNode>> make_node(MenuState& st, const Call& call, Json& spec) {
  if (!spec.is_object()) return fail(invalid_args("a menu item must be an object or a resource id"));
  auto values = arg::read(spec, call, node_fields);
  if (!values) return std::unexpected(values.error());
  return build_node(st, call, std::move(*values));
}

// Handles for the nodes of a tree built by one call, given only once the
// whole call has succeeded, so a refused call leaves no orphans behind.
void register_new(MenuState& st, const Call& call, const std::shared_ptr<MenuNode>& node) {
  if (node->rid == 0) node->rid = st.runtime.resources().add(call.caller, node);
  for (const auto& c : node->children) register_new(st, call, c);
}

// A list of item resource ids and new item descriptions.
Result<std::vector<std::shared_ptr<MenuNode>>> make_items(MenuState& st, const Call& call, Json& list) {
  if (!list.is_array()) return fail(invalid_args("items must be an array"));
  std::vector<std::shared_ptr<MenuNode>> out;
  for (auto& entry : list) {
    if (entry.is_number_unsigned()) {
      auto rid = arg::resource_id(entry.get<std::uint64_t>());
      if (!rid) return std::unexpected(rid.error());
      auto node = st.runtime.resources().get<MenuNode>(*rid);
      if (!node) return std::unexpected(node.error());
      out.push_back(*node);
      continue;
    }
    auto node = make_node(st, call, entry);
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

// A page's menu bar lasts only as long as the page: when its document ends,
// the application's own menu and shortcuts come back as the next page (or
// the engine's page for a failed load) replaces it, so Reload works again.
void restore_when_page_ends(Runtime& runtime, const std::shared_ptr<MenuState>& st) {
  runtime.add_document_end_listener([st](std::string_view webview) {
    if (!st->window_menu || st->window_menu_owner != webview) return;
    st->window_menu.reset();
    st->window_menu_owner.clear();
    if (MenuPresenter* presenter = st->runtime.menu_presenter()) presenter->restore_menu_bar();
  });
}


// A point {x, y} in pixels.
const auto point = arg::record([](double x, double y) { return std::pair(x, y); },
                               arg::required("x", arg::Number{}), arg::required("y", arg::Number{}));

// The node named by "rid", which must be of one of the kinds a command
// applies to.
struct NodeOf {
  const ResourceTable* table;
  std::string command;
  std::vector<MenuKind> kinds;
  Result<std::shared_ptr<MenuNode>> read(Json& value, std::string_view name, const Call& call) const {
    auto node = arg::Held<MenuNode>{table}.read(value, name, call);
    if (node && std::ranges::find(kinds, (*node)->kind()) == kinds.end())
      return fail(command + " does not apply to a " + std::string(menu_kind_name((*node)->kind())));
    return node;
  }
};

// A command on the node named by "rid", allowed for the given kinds; the
// handler gets the node and then the command's own arguments.
template <class... F, class Fn>
void add_node_command(CommandSet& set, const std::shared_ptr<MenuState>& st, std::string name,
                      std::vector<MenuKind> kinds, arg::Fields<F...> own, Fn fn) {
  auto node = arg::required("rid", NodeOf{&st->runtime.resources(), name, std::move(kinds)});
  arg::Fields<decltype(node), F...> spec{std::tuple_cat(std::tuple(std::move(node)), std::move(own.list))};
  set.add_sync(std::move(name), RunOn::main, std::move(spec), std::move(fn));
}

template <class Fn>
void add_node_command(CommandSet& set, const std::shared_ptr<MenuState>& st, std::string name,
                      std::vector<MenuKind> kinds, Fn fn) {
  add_node_command(set, st, std::move(name), std::move(kinds), arg::fields(), std::move(fn));
}

const auto items_arg = arg::required("items", arg::Any{});
const auto position_arg = arg::required("position", arg::Count{});

// Adds entries at a position (the end when absent).
Result<Json> add_items(const std::shared_ptr<MenuState>& st, const std::shared_ptr<MenuNode>& node, const Call& call,
                       Json& entries, std::optional<std::size_t> position) {
  auto items = make_items(*st, call, entries);
  if (!items) return std::unexpected(items.error());
  if (auto ok = node->insert(std::move(*items), position); !ok) return std::unexpected(ok.error());
  register_new(*st, call, node);
  if (auto ok = redraw_if_shown(st, *node); !ok) return std::unexpected(ok.error());
  return nullptr;
}

// The tree of a menu table, its nodes numbered in the order a page's
// description of it would number them.
std::shared_ptr<MenuNode> menu_of(MenuState& st, const MenuTable& table) {
  auto entry_node = [&st](const MenuEntry& entry) {
    if (const auto* predefined = std::get_if<PredefinedEntry>(&entry)) {
      auto node = new_node(st, MenuKind::predefined, "");
      node->text = predefined->label.value_or("");
      node->predefined = predefined->kind;
      return node;
    }
    const auto& custom = std::get<CustomEntry>(entry);
    auto node = new_node(st, MenuKind::item, custom.id);
    node->text = custom.label;
    node->accelerator = custom.accelerator;
    return node;
  };
  auto menu = new_node(st, MenuKind::menu, "");
  for (const auto& [title, items] : table) {
    auto submenu = new_node(st, MenuKind::submenu, "");
    submenu->text = title;
    for (const auto& entry : items) submenu->children.push_back(entry_node(entry));
    menu->children.push_back(std::move(submenu));
  }
  return menu;
}

}  // namespace

CommandSet menu_family(Runtime& runtime) {
  CommandSet set;
  auto st = std::make_shared<MenuState>(runtime);
  using K = MenuKind;
  using Node = const std::shared_ptr<MenuNode>&;
  const std::vector<MenuKind> holders = {K::menu, K::submenu};
  const std::vector<MenuKind> labelled = {K::submenu, K::item, K::check, K::icon, K::predefined};

  set.add_sync("new", RunOn::main, node_fields, [st](Call& call, auto&&... spec) -> Result<Json> {
    auto node = build_node(*st, call, NodeSpec(std::move(spec)...));
    if (!node) return std::unexpected(node.error());
    register_new(*st, call, *node);
    return Json{{"rid", (*node)->rid}, {"id", (*node)->id()}};
  });
  set.add_sync("create_default", RunOn::main, [st](Call& call) -> Result<Json> {
    auto menu = menu_of(*st, default_menu_table(st->runtime.context().config.product_name));
    register_new(*st, call, menu);
    return Json{{"rid", menu->rid}, {"id", menu->id()}};
  });

  add_node_command(set, st, "append", holders, arg::fields(items_arg),
                   [st](Call& call, Node node, Json items) { return add_items(st, node, call, items, std::nullopt); });
  add_node_command(set, st, "prepend", holders, arg::fields(items_arg),
                   [st](Call& call, Node node, Json items) { return add_items(st, node, call, items, 0); });
  add_node_command(set, st, "insert", holders, arg::fields(position_arg, items_arg),
                   [st](Call& call, Node node, std::uint64_t position, Json items) {
                     return add_items(st, node, call, items, static_cast<std::size_t>(position));
                   });
  add_node_command(set, st, "remove", holders,
                   arg::fields(arg::required("item", arg::Held<MenuNode>{&runtime.resources()})),
                   [st](Call&, Node node, std::shared_ptr<MenuNode> item) -> Result<Json> {
                     if (!node->remove(*item)) return fail("item " + item->id() + " is not in menu " + node->id());
                     if (auto ok = redraw_if_shown(st, *node); !ok) return std::unexpected(ok.error());
                     return nullptr;
                   });
  add_node_command(set, st, "remove_at", holders, arg::fields(position_arg),
                   [st](Call& call, Node node, std::uint64_t position) -> Result<Json> {
                     auto removed = node->remove_at(static_cast<std::size_t>(position));
                     if (!removed) return std::unexpected(removed.error());
                     if (auto ok = redraw_if_shown(st, *node); !ok) return std::unexpected(ok.error());
                     return describe(*st, call, *removed);
                   });
  add_node_command(set, st, "items", holders, [st](Call& call, Node node) -> Result<Json> {
    Json list = Json::array();
    for (const auto& c : node->children) list.push_back(describe(*st, call, c));
    return list;
  });
  add_node_command(set, st, "get", holders, arg::fields(arg::required("id", arg::Text{})),
                   [st](Call& call, Node node, std::string id) -> Result<Json> {
                     auto found = node->find(id);
                     return found ? describe(*st, call, found) : Json(nullptr);
                   });
  add_node_command(set, st, "popup", holders, arg::fields(arg::optional("at", point), CallingWindow{&runtime}),
                   [st](Call&, Node node, std::optional<std::pair<double, double>> at,
                        std::shared_ptr<Window> window) -> Result<Json> {
                     auto presenter = presenter_of(*st);
                     if (!presenter) return std::unexpected(presenter.error());
                     if (auto ok = (*presenter)->popup(*window, *node, at, activation(st)); !ok)
                       return std::unexpected(ok.error());
                     return nullptr;
                   });
  // Linux has no menu bar of the application apart from its windows': the
  // application menu is the menu bar of the main window, as is the window menu.
  for (const char* name : {"set_as_app_menu", "set_as_window_menu"})
    add_node_command(set, st, name, {K::menu}, arg::fields(CallingWindow{&runtime}),
                     [st](Call& call, Node node, const std::shared_ptr<Window>&) -> Result<Json> {
                       if (auto ok = show_as_menu_bar(st, node); !ok) return std::unexpected(ok.error());
                       st->window_menu_owner = call.caller.webview_label;
                       return nullptr;
                     });
  restore_when_page_ends(runtime, st);
  // The macOS Help and Window menus have no counterpart on Linux: the call is
  // accepted for a submenu and changes nothing, so pages need no platform test.
  for (const char* name : {"set_as_help_menu_for_nsapp", "set_as_windows_menu_for_nsapp"})
    add_node_command(set, st, name, {K::submenu}, [](Call&, Node) -> Result<Json> { return nullptr; });

  add_node_command(set, st, "text", labelled, [](Call&, Node node) -> Result<Json> { return node->text; });
  add_node_command(set, st, "set_text", labelled, arg::fields(arg::required("text", arg::Text{})),
                   [st](Call&, Node node, std::string text) -> Result<Json> {
                     node->text = std::move(text);
                     if (auto ok = redraw_if_shown(st, *node); !ok) return std::unexpected(ok.error());
                     return nullptr;
                   });
  add_node_command(set, st, "is_enabled", labelled, [](Call&, Node node) -> Result<Json> { return node->enabled; });
  add_node_command(set, st, "set_enabled", labelled, arg::fields(arg::required("enabled", arg::Flag{})),
                   [st](Call&, Node node, bool enabled) -> Result<Json> {
                     node->enabled = enabled;
                     if (auto ok = redraw_if_shown(st, *node); !ok) return std::unexpected(ok.error());
                     return nullptr;
                   });
  add_node_command(set, st, "set_accelerator", {K::item, K::check, K::icon},
                   arg::fields(arg::optional("accelerator", arg::Text{})),
                   [st](Call&, Node node, std::optional<std::string> accelerator) -> Result<Json> {
                     if (accelerator)
                       if (auto ok = parse_key_chord(*accelerator); !ok) return std::unexpected(ok.error());
                     node->accelerator = std::move(accelerator);
                     if (auto ok = redraw_if_shown(st, *node); !ok) return std::unexpected(ok.error());
                     return nullptr;
                   });
  add_node_command(set, st, "is_checked", {K::check}, [](Call&, Node node) -> Result<Json> { return node->checked; });
  add_node_command(set, st, "set_checked", {K::check}, arg::fields(arg::required("checked", arg::Flag{})),
                   [st](Call&, Node node, bool checked) -> Result<Json> {
                     node->checked = checked;
                     if (auto ok = redraw_if_shown(st, *node); !ok) return std::unexpected(ok.error());
                     return nullptr;
                   });
  add_node_command(set, st, "set_icon", {K::icon},
                   arg::fields(arg::optional("icon", arg::Held<Image>{&runtime.resources()})),
                   [st](Call&, Node node, std::optional<std::shared_ptr<Image>> icon) -> Result<Json> {
                     node->icon = icon.value_or(nullptr);
                     if (auto ok = redraw_if_shown(st, *node); !ok) return std::unexpected(ok.error());
                     return nullptr;
                   });
  return set;
}

}  // namespace velmora
