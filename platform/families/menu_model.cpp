#include "families/menu_model.h"

#include <algorithm>

namespace velmora {
namespace {

constexpr std::pair<MenuKind, std::string_view> kind_names[] = {
    {MenuKind::menu, "Menu"},   {MenuKind::submenu, "Submenu"}, {MenuKind::item, "MenuItem"},
    {MenuKind::check, "Check"}, {MenuKind::icon, "Icon"},       {MenuKind::predefined, "Predefined"},
};

constexpr std::string_view predefined_names[] = {
    "about", "separator", "undo",     "redo",     "cut",      "copy",      "paste",        "selectAll",
    "minimize", "maximize", "fullscreen", "hide", "hideOthers", "showAll", "closeWindow", "quit", "services",
};

}  // namespace

std::string_view menu_kind_name(MenuKind kind) {
  for (auto [k, name] : kind_names)
    if (k == kind) return name;
  return {};
}

Result<MenuKind> menu_kind_by_name(std::string_view name) {
  for (auto [k, n] : kind_names)
    if (n == name) return k;
  return fail("unknown menu kind: " + std::string(name));
}

bool is_predefined_item(std::string_view name) {
  return std::ranges::find(predefined_names, name) != std::end(predefined_names);
}

bool MenuNode::contains(const MenuNode& node) const {
  if (this == &node) return true;
  return std::ranges::any_of(children, [&node](const auto& c) { return c->contains(node); });
}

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
    if (item->kind() == MenuKind::menu) return fail("a menu cannot be put inside another; use a submenu");
    if (item->contains(*this)) return fail("submenu " + item->id() + " cannot be put inside itself");
  }
  auto at = position ? children.begin() + static_cast<std::ptrdiff_t>(*position) : children.end();
  children.insert(at, items.begin(), items.end());
  return {};
}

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
  auto item = children[position];
  children.erase(children.begin() + static_cast<std::ptrdiff_t>(position));
  return item;
}

}  // namespace velmora
