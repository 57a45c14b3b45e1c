// Page-made menus drawn with GTK widgets: a menu bar above the main
// window's web view, or a popup over a window.
#include "gtk/menu_presenter.h"

#include "families/image.h"
#include "gtk/app.h"
#include "gtk/main_loop.h"
#include "gtk/web_window.h"

namespace velmora {
namespace {

struct Activation {
  MenuPresenter::Activated activated;
  std::weak_ptr<MenuNode> node;
};

void on_activate(GtkMenuItem* widget, Activation& a) {
  auto node = a.node.lock();
  if (!node) return;
  if (node->kind() == MenuKind::check) node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget));
  a.activated(node);
}

GdkPixbuf* icon_pixbuf(const Image& image) {
  auto* copy = new std::vector<std::uint8_t>(image.rgba());
  GdkPixbuf* full = gdk_pixbuf_new_from_data(copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, int(image.width()),
                                             int(image.height()), int(image.width() * 4),
                                             [](guchar*, gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, copy);
  GdkPixbuf* small = gdk_pixbuf_scale_simple(full, 16, 16, GDK_INTERP_BILINEAR);
  g_object_unref(full);
  return small;
}

class MenuBuilder {
 public:
  MenuBuilder(App& app, MenuPresenter::Activated activated) : app_(app), activated_(std::move(activated)) {}

  Result<void> fill(GtkWidget* shell, const MenuNode& parent) {
    for (const auto& child : parent.children) {
      auto item = build(child);
      if (!item) return std::unexpected(item.error());
      gtk_menu_shell_append(GTK_MENU_SHELL(shell), item->widget.get());
    }
    return {};
  }

  Result<MenuItem> build(const std::shared_ptr<MenuNode>& node) {
    if (const auto& standard = node->predefined) {
      auto item = standard_menu_item(app_, *standard, node->text.empty() ? std::nullopt : std::optional(node->text));
      if (item && *standard != StandardItemKind::separator) gtk_widget_set_sensitive(item->widget.get(), node->enabled);
      return item;
    }
    GtkWidget* widget = nullptr;
    switch (node->kind()) {
      case MenuKind::check:
        widget = gtk_check_menu_item_new_with_label(node->text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), node->checked);
        break;
      case MenuKind::icon: {
        widget = gtk_menu_item_new();
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        if (node->icon) {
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
    MenuItem item{adopt(GTK_WIDGET(g_object_ref_sink(widget)))};
    gtk_widget_set_sensitive(widget, node->enabled);
    if (node->kind() == MenuKind::submenu) {
      GtkWidget* menu = gtk_menu_new();
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), menu);
      if (auto ok = fill(menu, *node); !ok) return std::unexpected(ok.error());
    } else {
      connect(widget, "activate",
              [a = Activation{activated_, node}](GtkMenuItem* mi) mutable { on_activate(mi, a); });
      if (node->accelerator)
        if (auto accel = parse_accelerator(*node->accelerator)) shortcuts_.emplace_back(widget, *accel);
    }
    gtk_widget_show_all(widget);
    return item;
  }

  // Binds the shortcuts to a window's accelerator group, or (for a popup,
  // which has none) only shows them.
  void bind(GtkAccelGroup* group) {
    for (auto [widget, accel] : shortcuts_) {
      if (group) {
        gtk_widget_add_accelerator(widget, "activate", group, accel.key, accel.modifiers, GTK_ACCEL_VISIBLE);
        continue;
      }
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
      if (GTK_IS_BOX(child)) {
        GList* parts = gtk_container_get_children(GTK_CONTAINER(child));
        child = GTK_WIDGET(g_list_last(parts)->data);
        g_list_free(parts);
      }
      if (GTK_IS_ACCEL_LABEL(child)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), accel.key, accel.modifiers);
    }
  }

 private:
  App& app_;
  MenuPresenter::Activated activated_;
  std::vector<std::pair<GtkWidget*, Accelerator>> shortcuts_;
};

}  // namespace

Result<void> GtkMenuPresenter::show_menu_bar(const MenuNode& root, Activated activated) {
  MenuBuilder builder(app_, std::move(activated));
  std::vector<MenuItem> top;
  for (const auto& child : root.children) {
    auto item = builder.build(child);
    if (!item) return std::unexpected(item.error());
    top.push_back(std::move(*item));
  }
  auto bar = make_menu_bar(app_, top);
  if (!bar) return std::unexpected(bar.error());
  builder.bind(bar->accelerators.get());
  auto installed = install_menu_bar(app_, std::move(*bar));
  if (!installed) return std::unexpected(installed.error());
  // The replaced bar's items go before the accelerator group their labels
  // still watch; released the other way round, the labels touch freed memory.
  if (*installed) (*installed)->widget.reset();
  return {};
}

namespace {

// Once: destroying the menu deactivates it again.
void release_popup(GtkMenuShell* shell, gpointer) {
  g_signal_handlers_disconnect_by_func(shell, reinterpret_cast<gpointer>(release_popup), nullptr);
  // The reference the popup was made with goes after the menu is destroyed.
  post_to_main([menu = adopt(GTK_WIDGET(shell))] { gtk_widget_destroy(menu.get()); }, G_PRIORITY_DEFAULT_IDLE);
}

}  // namespace

Result<void> GtkMenuPresenter::popup(Window& target, const MenuNode& node, std::optional<std::pair<double, double>> at,
                                     Activated activated) {
  auto* gtk = gtk_side(&target);
  if (gtk == nullptr) return fail("the window is not on screen");
  GtkWindow* window = gtk->gtk_window();
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window))) return fail("the window is not on screen");
  GtkWidget* menu = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
  MenuBuilder builder(app_, std::move(activated));
  if (auto ok = builder.fill(menu, node); !ok) {
    gtk_widget_destroy(menu);
    g_object_unref(menu);
    return ok;
  }
  builder.bind(nullptr);
  // Attached to the window, predefined items act on it.
  gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(window), nullptr);
  // The item's own activation follows "deactivate"; the menu goes after it.
  g_signal_connect(menu, "deactivate", G_CALLBACK(release_popup), nullptr);
  // The call comes from the page, not from an input event; GTK needs one to
  // know which pointer the menu belongs to, so it gets a stand-in.
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  trigger->button.window = GDK_WINDOW(g_object_ref(gdk_window));
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.button = 3;
  if (seat) gdk_event_set_device(trigger, gdk_seat_get_pointer(seat));
  GdkRectangle rect{0, 0, 1, 1};
  if (at) {
    const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    rect = {int(at->first / scale), int(at->second / scale), 1, 1};
  } else {
    int x = 0, y = 0;
    if (seat) gdk_window_get_device_position(gdk_window, gdk_seat_get_pointer(seat), &x, &y, nullptr);
    rect = {x, y, 1, 1};
  }
  gtk_menu_popup_at_rect(GTK_MENU(menu), gdk_window, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  return {};
}

}  // namespace velmora
