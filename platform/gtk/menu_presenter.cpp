// Page-made menus drawn with GTK widgets: a menu bar above the main
// window's web view, or a popup over a window.
#include "gtk/menu_presenter.h"

#include "families/image.h"
#include "gtk/app.h"
#include "gtk/main_loop.h"
#include "gtk/web_window.h"

namespace velmora {
namespace {

// What each action item's activate handler keeps: the page's callback, and only a weak pointer to
// the node, so an item that outlives its tree node does nothing rather than keeping the node
// alive.
struct Activation {
  MenuPresenter::Activated activated;
  std::weak_ptr<MenuNode> node;
};

// For a check item the node first takes the widget's new toggled state, so the callback already
// sees the updated checked value.
void on_activate(GtkMenuItem* widget, Activation& a) {
  auto node = a.node.lock();
  // The node has been released, for instance because the page's tree was replaced, so the
  // activation is ignored.
  if (!node) return;
  if (node->kind() == MenuKind::check) node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget));
  a.activated(node);
}

// Copies the image's RGBA bytes into a heap vector that the full-size pixbuf reads in place; the
// pixbuf's destroy callback deletes that vector. Rows are width × 4 bytes, e.g. 40 for a
// 10-pixel-wide image. The copy is scaled to 16 × 16 and the full pixbuf dropped, so the caller
// owns only the small one.
GdkPixbuf* icon_pixbuf(const Image& image) {
  auto* copy = new std::vector<std::uint8_t>(image.rgba());
  GdkPixbuf* full = gdk_pixbuf_new_from_data(copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, int(image.width()),
                                             int(image.height()), int(image.width() * 4),
                                             [](guchar*, gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, copy);
  GdkPixbuf* small = gdk_pixbuf_scale_simple(full, 16, 16, GDK_INTERP_BILINEAR);
  g_object_unref(full);
  return small;
}

// Turns a page's menu tree into kit items, depth first, with every action item reporting to the
// same activated callback.
class TreeItems {
 public:
  TreeItems(App& app, MenuPresenter::Activated activated) : app_(app), activated_(std::move(activated)) {}

  // Children are built in order; the first failure ends the walk and is returned, and the items
  // built so far are dropped with the vector.
  Result<std::vector<MenuItem>> items_of(const MenuNode& parent) {
    std::vector<MenuItem> items;
    for (const auto& child : parent.children) {
      auto item = build(child);
      if (!item) return std::unexpected(item.error());
      items.push_back(std::move(*item));
    }
    return items;
  }

 private:
  Result<MenuItem> build(const std::shared_ptr<MenuNode>& node) {
    // A predefined node becomes the kit's standard item, with the node's text replacing the
    // standard label only when it is non-empty; a separator's sensitivity is left as the kit made
    // it.
    if (const auto& standard = node->predefined) {
      auto item = standard_menu_item(app_, *standard, node->text.empty() ? std::nullopt : std::optional(node->text));
      if (item && *standard != StandardItemKind::separator) gtk_widget_set_sensitive(item->widget.get(), node->enabled);
      return item;
    }
    // A submenu recurses through items_of, so a failure anywhere below it surfaces here and is
    // passed up.
    if (node->kind() == MenuKind::submenu) {
      auto items = items_of(*node);
      if (!items) return std::unexpected(items.error());
      return make_submenu(app_, node->text, node->enabled, *items);
    }
    GtkWidget* widget = nullptr;
    switch (node->kind()) {
      case MenuKind::check:
        widget = gtk_check_menu_item_new_with_label(node->text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), node->checked);
        break;
      // An icon item is a plain item holding a box with an optional image and an accel label;
      // pointing the label at the item widget lets it show the item's shortcut.
      case MenuKind::icon: {
        widget = gtk_menu_item_new();
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        if (node->icon) {
          // adopt takes the reference icon_pixbuf returned; the image widget keeps its own, so
          // this one goes when the block ends.
          auto pixbuf = adopt(icon_pixbuf(*node->icon));
          gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(pixbuf.get()), FALSE, FALSE, 0);
        }
        GtkWidget* label = gtk_accel_label_new(node->text.c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), widget);
        gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(widget), box);
        break;
      }
      default: widget = gtk_menu_item_new_with_label(node->text.c_str()); break;
    }
    // The activate signal is connected only when the kit accepted the widget; on failure the error
    // is returned as it came.
    auto item = action_menu_item(widget, node->id(), node->enabled, node->accelerator);
    if (item)
      connect(item->widget.get(), "activate",
              [a = Activation{activated_, node}](GtkMenuItem* mi) mutable { on_activate(mi, a); });
    return item;
  }

  App& app_;
  MenuPresenter::Activated activated_;
};

}  // namespace

Result<std::vector<MenuItem>> page_menu_items(App& app, const MenuNode& parent, MenuPresenter::Activated activated) {
  return TreeItems(app, std::move(activated)).items_of(parent);
}

// All top-level items are built before the bar is handed over, so a tree that fails to build
// leaves the bar on show untouched.
Result<void> GtkMenuPresenter::show_menu_bar(const MenuNode& root, Activated activated) {
  auto top = page_menu_items(app_, root, std::move(activated));
  if (!top) return std::unexpected(top.error());
  auto bar = make_menu_bar(app_, *top);
  if (!bar) return std::unexpected(bar.error());
  return show_page_menu_bar(app_, std::move(*bar));
}

void GtkMenuPresenter::restore_menu_bar() { restore_application_menu_bar(app_); }

namespace {

// Once: destroying the menu deactivates it again.
void release_popup(GtkMenuShell* shell, gpointer) {
  // The destroy is posted at idle priority, so it runs only after pending default-priority work on
  // the main loop, such as the activated item's own handling.
  g_signal_handlers_disconnect_by_func(shell, reinterpret_cast<gpointer>(release_popup), nullptr);
  // The reference the popup was made with goes after the menu is destroyed.
  post_to_main([menu = adopt(GTK_WIDGET(shell))] { gtk_widget_destroy(menu.get()); }, G_PRIORITY_DEFAULT_IDLE);
}

}  // namespace

// Fails before building anything when the window has no GTK side, no GdkWindow, or is not mapped,
// since the menu is placed relative to that GdkWindow.
Result<void> GtkMenuPresenter::popup(Window& target, const MenuNode& node, std::optional<std::pair<double, double>> at,
                                     Activated activated) {
  auto* gtk = gtk_side(&target);
  if (gtk == nullptr) return fail("the window is not on screen");
  GtkWindow* window = gtk->gtk_window();
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window))) return fail("the window is not on screen");
  auto items = page_menu_items(app_, node, std::move(activated));
  if (!items) return std::unexpected(items.error());
  auto popup = make_popup_menu(*items);
  if (!popup) return std::unexpected(popup.error());
  // The reference is the popup's own until it is released once it closes.
  GtkWidget* menu = popup->release();
  // Attached to the window, predefined items act on it.
  gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(window), nullptr);
  // The item's own activation follows "deactivate"; the menu goes after it.
  g_signal_connect(menu, "deactivate", G_CALLBACK(release_popup), nullptr);
  // The call comes from the page, not from an input event; GTK needs one to
  // know which pointer the menu belongs to, so it gets a stand-in.
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  // The event holds a reference of its own to the window, which gdk_event_free drops again.
  trigger->button.window = GDK_WINDOW(g_object_ref(gdk_window));
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.button = 3;
  if (seat) gdk_event_set_device(trigger, gdk_seat_get_pointer(seat));
  GdkRectangle rect{0, 0, 1, 1};
  // A given point is divided by the window's scale factor, e.g. (300, 120) at scale 2 gives the
  // rectangle (150, 60). Without one, the pointer's current position in the window is used.
  if (at) {
    const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    rect = {int(at->first / scale), int(at->second / scale), 1, 1};
  } else {
    int x = 0, y = 0;
    if (seat) gdk_window_get_device_position(gdk_window, gdk_seat_get_pointer(seat), &x, &y, nullptr);
    rect = {x, y, 1, 1};
  }
  // Both gravities are north-west, so the menu's top-left corner sits on the 1 × 1 rectangle's
  // top-left corner, opening right at the point.
  gtk_menu_popup_at_rect(GTK_MENU(menu), gdk_window, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  return {};
}

}  // namespace velmora
