/*
 * Maps menu kinds and predefined item names to and from the text a page uses, builds the default
 * menu table, and edits MenuNode trees. Both name tables are scanned in order. The standard item
 * table is checked at compile time against the enum, so every kind has a name and every name has
 * one kind. MenuNode::insert validates the whole batch before changing anything, so a rejected
 * call leaves children as they were. contains and find recurse depth first through the shared
 * children, while remove and remove_at detach only direct children.
 */
#include "families/menu_model.h"

#include <algorithm>

namespace velmora {
namespace {

// menu_kind_name and menu_kind_by_name both scan this table, so its strings are exactly the kind
// names a page may send or receive.
constexpr std::pair<MenuKind, std::string_view> kind_names[] = {
    {MenuKind::menu, "Menu"},   {MenuKind::submenu, "Submenu"}, {MenuKind::item, "MenuItem"},
    {MenuKind::check, "Check"}, {MenuKind::icon, "Icon"},       {MenuKind::predefined, "Predefined"},
};

using NamedKind = std::pair<std::string_view, StandardItemKind>;
// Page names do not always follow the enum: "maximize" reaches zoom and "fullscreen" reaches
// full_screen.
constexpr NamedKind standard_item_names[] = {
    {"about", StandardItemKind::about},
    {"separator", StandardItemKind::separator},
    {"undo", StandardItemKind::undo},
    {"redo", StandardItemKind::redo},
    {"cut", StandardItemKind::cut},
    {"copy", StandardItemKind::copy},
    {"paste", StandardItemKind::paste},
    {"selectAll", StandardItemKind::select_all},
    {"minimize", StandardItemKind::minimize},
    {"maximize", StandardItemKind::zoom},
    {"fullscreen", StandardItemKind::full_screen},
    {"hide", StandardItemKind::hide},
    {"hideOthers", StandardItemKind::hide_others},
    {"showAll", StandardItemKind::show_all},
    {"closeWindow", StandardItemKind::close_window},
    {"quit", StandardItemKind::quit},
    {"services", StandardItemKind::services},
};

// Every kind has exactly one name, and no name stands for two kinds, so a
// page can reach each predefined item and a name never reaches the wrong one.
static_assert([] {
  // This relies on separator being the last value and the values running from zero without gaps;
  // with 17 kinds the table must hold exactly 17 rows.
  constexpr auto kinds = static_cast<std::size_t>(StandardItemKind::separator) + 1;
  if (std::size(standard_item_names) != kinds) return false;
  for (std::size_t k = 0; k < kinds; ++k)
    if (std::ranges::count(standard_item_names, static_cast<StandardItemKind>(k), &NamedKind::second) != 1)
      return false;
  // The reverse check means standard_item_by_name's first match is also its only match.
  for (const auto& row : standard_item_names)
    if (std::ranges::count(standard_item_names, row.first, &NamedKind::first) != 1) return false;
  return true;
}());

}  // namespace

// A value missing from the table gives an empty view rather than an error.
std::string_view menu_kind_name(MenuKind kind) {
  for (auto [k, name] : kind_names)
    if (k == kind) return name;
  return {};
}

// The match is exact and case sensitive: "MenuItem" gives item, but "menuitem" fails.
Result<MenuKind> menu_kind_by_name(std::string_view name) {
  for (auto [k, n] : kind_names)
    if (n == name) return k;
  return fail("unknown menu kind: " + std::string(name));
}

Result<StandardItemKind> standard_item_by_name(std::string_view name) {
  for (auto [n, kind] : standard_item_names)
    if (n == name) return kind;
  return fail("unknown predefined item: " + std::string(name));
}

// Every entry here is built from a bare kind, so no label is set and the toolkit supplies each
// one; separators are ordinary entries.
MenuTable default_menu_table(const std::string& product) {
  using K = StandardItemKind;
  return {
      {product, {K::about, K::separator, K::quit}},
      {"Edit", {K::undo, K::redo, K::separator, K::cut, K::copy, K::paste, K::select_all}},
      {"Window", {K::minimize, K::zoom, K::separator, K::close_window}},
  };
}

// Identity is by address, not by id, so two distinct nodes that share an id never contain each
// other. The cost grows with the whole subtree.
bool MenuNode::contains(const MenuNode& node) const {
  if (this == &node) return true;
  return std::ranges::any_of(children, [&node](const auto& c) { return c->contains(node); });
}

// Pre-order: with children A then B, a match deep under A is returned before B itself is compared.
// This node's own id is never tested.
std::shared_ptr<MenuNode> MenuNode::find(std::string_view id) const {
  for (const auto& c : children) {
    if (c->id() == id) return c;
    if (auto below = c->find(id)) return below;
  }
  return nullptr;
}

Result<void> MenuNode::insert(std::vector<std::shared_ptr<MenuNode>> items, std::optional<std::size_t> position) {
  if (!has_children()) return fail("menu item " + id_ + " cannot hold items");
  if (position && *position > children.size())
    return fail("position " + std::to_string(*position) + " is out of range (the menu has " +
                std::to_string(children.size()) + " items)");
  for (const auto& item : items) {
    // Only a whole menu is refused here; submenus and item kinds may go in.
    if (item->kind() == MenuKind::menu) return fail("a menu cannot be put inside another; use a submenu");
    // This catches inserting this node or any of its ancestors, which would make the shared
    // ownership cyclic and find and contains recurse without end.
    if (item->contains(*this)) return fail("submenu " + item->id() + " cannot be put inside itself");
  }
  // A position equal to the size appends: 3 on a three-item menu puts the batch after the last
  // item.
  auto at = position ? children.begin() + static_cast<std::ptrdiff_t>(*position) : children.end();
  // Duplicates are not checked, so a node already present can be listed twice; remove then takes
  // out only the first copy.
  children.insert(at, items.begin(), items.end());
  return {};
}

// There is no has_children check here: a leaf's children list is empty, so the result is simply
// false.
bool MenuNode::remove(const MenuNode& item) {
  auto it = std::ranges::find_if(children, [&item](const auto& c) { return c.get() == &item; });
  if (it == children.end()) return false;
  children.erase(it);
  return true;
}

Result<std::shared_ptr<MenuNode>> MenuNode::remove_at(std::size_t position) {
  if (!has_children()) return fail("menu item " + id_ + " cannot hold items");
  if (position >= children.size())
    return fail("position " + std::to_string(position) + " is out of range (the menu has " +
                std::to_string(children.size()) + " items)");
  // The node is copied out before erase, so the returned pointer keeps it alive even when this
  // list held the last reference.
  auto item = children[position];
  children.erase(children.begin() + static_cast<std::ptrdiff_t>(position));
  return item;
}

}  // namespace velmora
