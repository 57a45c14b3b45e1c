#pragma once
#include <vector>

#include "families/menu_presenter.h"
#include "gtk/menu_kit.h"

namespace velmora {

class App;

// The items of a page's tree, made by the menu kit like the application's:
// predefined nodes are its standard items, the rest action items whose
// activation reaches the page.
Result<std::vector<MenuItem>> page_menu_items(App& app, const MenuNode& parent, MenuPresenter::Activated activated);

// Draws page-made menus with the shell's menu kit.
class GtkMenuPresenter final : public MenuPresenter {
 public:
  explicit GtkMenuPresenter(App& app) : app_(app) {}
  Result<void> show_menu_bar(const MenuNode& root, Activated activated) override;
  void restore_menu_bar() override;
  Result<void> popup(Window& window, const MenuNode& node, std::optional<std::pair<double, double>> at,
                     Activated activated) override;

 private:
  App& app_;
};

}  // namespace velmora
