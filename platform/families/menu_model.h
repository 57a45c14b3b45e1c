#pragma once
// Menus as portable data: the predefined items, menu bars described as
// tables, and the menus that a page builds, a tree of nodes held as resource
// handles. A tree is plain data; the GTK side draws it whenever it is shown,
// so one item may appear in a window's menu bar and in a popup at the same
// time. Only the main thread touches a tree.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bridge/hubs.h"
#include "core/json.h"
#include "families/image.h"

namespace velmora {

// The predefined items: the toolkit gives each its label, shortcut and
// action. services, hide_others and show_all mean nothing on a Linux
// desktop: they are made hidden, so menus keep the same shape on every
// platform. separator stays last: the table of names is checked against it.
enum class StandardItemKind {
  about,
  services,
  hide,
  hide_others,
  show_all,
  quit,
  close_window,
  undo,
  redo,
  cut,
  copy,
  paste,
  select_all,
  full_screen,
  minimize,
  zoom,
  separator,
};

// The predefined item a page names ("selectAll", "maximize", …).
Result<StandardItemKind> standard_item_by_name(std::string_view name);

// A menu bar described as data, turned into a menu by whoever shows it: the
// shell's default bar and the page's default menu are the same table, the
// application's menu is another.
struct PredefinedEntry {
  PredefinedEntry(StandardItemKind k, std::optional<std::string> l = {}) : kind(k), label(std::move(l)) {}
  StandardItemKind kind;
  std::optional<std::string> label;  // the kind's own when absent
};
// An item whose activation reports `id` to whoever listens.
struct CustomEntry {
  std::string id;
  std::string label;
  std::optional<std::string> accelerator;  // "CmdOrCtrl+P"
};
using MenuEntry = std::variant<PredefinedEntry, CustomEntry>;
struct SubmenuEntry {
  std::string title;
  std::vector<MenuEntry> items;
};
using MenuTable = std::vector<SubmenuEntry>;

// The product menu (About, Quit), Edit and Window.
MenuTable default_menu_table(const std::string& product);

// A menu bar or popup menu, a submenu, and the item kinds.
enum class MenuKind { menu, submenu, item, check, icon, predefined };

std::string_view menu_kind_name(MenuKind kind);
Result<MenuKind> menu_kind_by_name(std::string_view name);

class MenuNode final : public Resource {
 public:
  MenuNode(MenuKind kind, std::string id) : kind_(kind), id_(std::move(id)) {}
  MenuKind kind() const { return kind_; }
  const std::string& id() const { return id_; }
  bool has_children() const { return kind_ == MenuKind::menu || kind_ == MenuKind::submenu; }

  std::string text;
  bool enabled = true;
  bool checked = false;                     // check items
  std::optional<std::string> accelerator;  // "CmdOrCtrl+S"
  std::shared_ptr<Image> icon;             // icon items
  std::optional<StandardItemKind> predefined;  // predefined items only
  std::vector<std::shared_ptr<MenuNode>> children;
  std::uint32_t rid = 0;  // the handle the page last received for this node

  // Whether `node` is this node or lies anywhere below it.
  bool contains(const MenuNode& node) const;
  // The first node below this one (depth first) with that id.
  std::shared_ptr<MenuNode> find(std::string_view id) const;

  // Adds at `position` (the end when absent); refuses what would make the
  // tree a loop or put a whole menu inside another.
  Result<void> insert(std::vector<std::shared_ptr<MenuNode>> items, std::optional<std::size_t> position);
  // Removes the first occurrence; false when it is not a direct child.
  bool remove(const MenuNode& item);
  Result<std::shared_ptr<MenuNode>> remove_at(std::size_t position);

 private:
  MenuKind kind_;
  std::string id_;
};

}  // namespace velmora
