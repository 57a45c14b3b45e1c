#pragma once
// The menu kit on GTK: menu items, submenus and menu bars as owned GTK
// widgets, keyboard accelerators, and the application's list of menu
// listeners. The shell operations in shell.h are thin wrappers over it; code
// that builds menus of its own (page-created menus) uses these helpers too.
#include <gtk/gtk.h>

#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/key_chord.h"
#include "families/menu_model.h"
#include "gtk/gobject_ptr.h"

namespace velmora {

class App;

// Extra lines for the About dialog; absent fields come from the product.
struct AboutInfo {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> comments;
  std::optional<std::string> copyright;
  std::optional<std::string> website;
  std::vector<std::string> authors;
};

// A parsed accelerator: a GDK key value and its modifiers.
struct Accelerator {
  guint key = 0;
  GdkModifierType modifiers = GdkModifierType(0);
  bool operator==(const Accelerator&) const = default;
};

// A key chord (see core/key_chord.h) in GDK's terms.
Result<Accelerator> parse_accelerator(std::string_view text);

// An owned GtkMenuItem (plain, check, separator, or carrying a submenu).
// Adding it to a menu gives the menu its own reference.
struct MenuItem {
  GObjectPtr<GtkWidget> widget;
};

// An owned GtkMenuBar with the accelerator group its items are bound to.
// The group is declared first so that it outlives the widgets: their
// shortcut labels watch it until they are gone.
struct MenuBar {
  GObjectPtr<GtkAccelGroup> accelerators;
  GObjectPtr<GtkWidget> widget;
};

// Called on the main thread with the identifier of an activated custom item.
using MenuListener = std::function<void(App&, std::string_view id)>;

// Per-application menu state: the installed menu bar and the listeners.
class MenuKit {
 public:
  void add_listener(MenuListener listener);
  // Calls every listener, in the order they were added.
  void dispatch(App& app, std::string_view id);

  // The menu bar on show and the window holding it (nullptr: none yet);
  // main thread only, like every widget.
  std::optional<MenuBar> installed;
  GtkWindow* holder = nullptr;
  // The application's own bar while a page's bar is on show in its place.
  std::optional<MenuBar> set_aside;

 private:
  std::mutex mutex_;
  std::vector<MenuListener> listeners_;
};

MenuKit& menu_kit(App& app);

// The item's identifier: the one given to a custom item, one the kit made up
// for a submenu, empty for a standard item.
std::string menu_item_id(const MenuItem& item);
// The item's accelerator, if it has one.
std::optional<Accelerator> menu_item_accelerator(const MenuItem& item);

// Makes a fresh item widget (plain, check, or one with an icon) an item of
// the kit like custom_menu_item's: it carries its identifier and shortcut,
// so a menu bar binds the shortcut and a popup shows it. What activating it
// does is the caller's to connect.
Result<MenuItem> action_menu_item(GtkWidget* widget, std::string id, bool enabled,
                                  std::optional<std::string> accelerator);

// A popup menu of the items, tidied like a submenu; their shortcuts are
// shown but bound to no window, since a popup has none. The caller holds a
// reference of its own to the menu.
Result<GObjectPtr<GtkWidget>> make_popup_menu(std::span<const MenuItem> items);

// Shows a page's bar in place of the bar on show, keeping the application's
// own bar aside rather than releasing it.
Result<void> show_page_menu_bar(App& app, MenuBar bar);
// Puts the application's bar back in place of a page's, shortcuts and all;
// nothing happens when no page's bar is on show.
void restore_application_menu_bar(App& app);

// The window a menu item acts on: the one its menu bar is in, else the
// window that has the focus.
GtkWindow* menu_target_window(GtkWidget* item);

}  // namespace velmora
