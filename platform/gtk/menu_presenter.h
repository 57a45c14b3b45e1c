#pragma once
#include "families/menu_presenter.h"

namespace velmora {

class App;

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
