#pragma once
// The toolkit's side of page-made menus: drawing a tree as the main
// window's menu bar or as a popup. The backend supplies it; main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "bridge/runtime.h"
#include "families/menu_model.h"

namespace velmora {

class MenuPresenter {
 public:
  // The user chose an item; a check item's `checked` already holds its new
  // state.
  using Activated = std::function<void(const std::shared_ptr<MenuNode>& item)>;

  virtual ~MenuPresenter() = default;
  // Shows the submenus of `root` as the main window's menu bar, in place of
  // the bar on show.
  virtual Result<void> show_menu_bar(const MenuNode& root, Activated activated) = 0;
  // Puts the application's own menu bar, and its shortcuts, back in place of
  // the page's.
  virtual void restore_menu_bar() = 0;
  // Pops the node's items up over the window: at a point of its client
  // area in physical pixels, or under the pointer.
  virtual Result<void> popup(Window& window, const MenuNode& node, std::optional<std::pair<double, double>> at,
                             Activated activated) = 0;
};

}  // namespace velmora
