#pragma once
// Menus that a page builds: a tree of nodes held as resource handles. The
// tree is plain data; the GTK side draws it whenever it is shown, so one
// item may appear in a window's menu bar and in a popup at the same time.
// Only the main thread touches a tree.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/hubs.h"
#include "core/json.h"
#include "families/image.h"

namespace velmora {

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
  std::string predefined;                  // predefined items: "copy", "separator", …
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

// The predefined items a page may ask for, by name.
bool is_predefined_item(std::string_view name);

}  // namespace velmora
