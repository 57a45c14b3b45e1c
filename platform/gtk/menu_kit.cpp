/*
 * Builds GTK menus for the application (standard and custom items, submenus, menu bars and popups)
 * and installs bars in the main window. Each item widget carries an ItemData under a fixed
 * object-data key, holding its listener id and an optional shortcut. bind_accelerators reads that
 * data only once items sit in a bar or popup, so items are made first and the bar last. Custom
 * items report activations through MenuKit::dispatch to the listeners added with
 * add_menu_listener, while standard items act directly on the window found by menu_target_window.
 * Bar swaps track the installed bar, the window that holds its accel group, and an application bar
 * set aside while a page's bar is shown.
 */
#include "gtk/menu_kit.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cctype>

#include "gtk/app.h"
#include "gtk/main_loop.h"
#include "gtk/shell.h"
#include "gtk/web_window.h"

namespace velmora {
namespace {

// The key under which each item widget carries its ItemData; item_data and attach_item_data must
// use the same key.
constexpr const char* item_data_key = "velmora-menu-item";

// What the kit remembers about an item it made.
struct ItemData {
  // The id handed to listeners on activation. It is empty for standard items and separators, and
  // "submenu-N" for submenus.
  std::string id;
  // Set only when the shortcut is to be bound to an accel group. Standard items whose key the page
  // handles leave it empty and only display the shortcut.
  std::optional<Accelerator> accelerator;
};

// Returns null for a widget the kit did not make, so every caller checks the result before using
// it.
ItemData* item_data(GtkWidget* widget) {
  return static_cast<ItemData*>(g_object_get_data(G_OBJECT(widget), item_data_key));
}

void attach_item_data(GtkWidget* widget, ItemData data) {
  // GLib runs the deleter when the data under this key is replaced or when the widget is
  // finalized, so the ItemData never outlives its widget.
  g_object_set_data_full(G_OBJECT(widget), item_data_key, new ItemData(std::move(data)),
                         [](gpointer p) { delete static_cast<ItemData*>(p); });
}

// Menu widgets start with a floating reference; the kit holds a real one.
MenuItem own_item(GtkWidget* widget) { return MenuItem{adopt(GTK_WIDGET(g_object_ref_sink(widget)))}; }

// Maps a GTK window back to the web view of the application window that owns it by scanning every
// window. Returns null if none matches.
WebKitWebView* webview_in(App& app, GtkWindow* window) {
  for (const auto& w : app.windows())
    if (auto* gtk = gtk_side(w.get()); gtk && gtk->gtk_window() == window) return gtk->webview();
  return nullptr;
}

// Returns false for a window that is not yet realized and so has no GdkWindow to ask.
bool window_state_has(GtkWindow* window, GdkWindowState flag) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk != nullptr && (gdk_window_get_state(gdk) & flag) != 0;
}

// Any field the info leaves out falls back to the product name or version from the application's
// config.
void show_about(App& app, GtkWindow* parent, const AboutInfo& info) {
  const auto& config = app.context().config;
  GtkWidget* dialog = gtk_about_dialog_new();
  auto* about = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(about, info.name.value_or(config.product_name).c_str());
  gtk_about_dialog_set_version(about, info.version.value_or(config.version).c_str());
  if (info.comments) gtk_about_dialog_set_comments(about, info.comments->c_str());
  if (info.copyright) gtk_about_dialog_set_copyright(about, info.copyright->c_str());
  if (info.website) gtk_about_dialog_set_website(about, info.website->c_str());
  if (!info.authors.empty()) {
    std::vector<const gchar*> authors;
    for (const auto& a : info.authors) authors.push_back(a.c_str());
    // GTK reads the author list up to a null entry.
    authors.push_back(nullptr);
    gtk_about_dialog_set_authors(about, authors.data());
  }
  if (parent) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  // Any response, the close button included, destroys the dialog.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

// Captured by value in each standard item's activate handler. The App pointer must outlive the
// menu item.
struct StandardAction {
  App* app;
  StandardItemKind kind;
  AboutInfo about;
};

// Finds the target window from the item at activation time, so one menu serves whichever window it
// is shown in.
void perform_standard(GtkWidget* item, StandardAction& action) {
  App& app = *action.app;
  GtkWindow* window = menu_target_window(item);
  // Editing commands go to the web view of the target window. With no window, or no matching web
  // view, they do nothing.
  auto edit = [&](const char* command) {
    if (window == nullptr) return;
    if (auto* webview = webview_in(app, window)) webkit_web_view_execute_editing_command(webview, command);
  };
  switch (action.kind) {
    case StandardItemKind::about: show_about(app, window, action.about); break;
    case StandardItemKind::hide:
      // Hiding the application: every window of it goes to the task bar.
      for (const auto& w : app.windows())
        if (auto* gtk = gtk_side(w.get())) gtk_window_iconify(gtk->gtk_window());
      break;
    case StandardItemKind::quit: app.quit(); break;
    case StandardItemKind::close_window:
      if (window) gtk_window_close(window);
      break;
    case StandardItemKind::undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
    case StandardItemKind::redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
    case StandardItemKind::cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
    case StandardItemKind::copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
    case StandardItemKind::paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
    case StandardItemKind::select_all: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    // Toggles on the window's current fullscreen state. An unrealized window counts as not
    // fullscreen, so it is made fullscreen.
    case StandardItemKind::full_screen:
      if (window == nullptr) break;
      if (window_state_has(window, GDK_WINDOW_STATE_FULLSCREEN))
        gtk_window_unfullscreen(window);
      else
        gtk_window_fullscreen(window);
      break;
    case StandardItemKind::minimize:
      if (window) gtk_window_iconify(window);
      break;
    // Zoom toggles maximization the same way.
    case StandardItemKind::zoom:
      if (window == nullptr) break;
      if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
      else
        gtk_window_maximize(window);
      break;
    // standard_menu_item connects no activate handler for these kinds, because they are either
    // hidden or separators; the cases keep the switch complete.
    case StandardItemKind::services:
    case StandardItemKind::hide_others:
    case StandardItemKind::show_all:
    case StandardItemKind::separator: break;
  }
}

// The label and shortcut a standard kind shows when it is given no label.
struct StandardLook {
  std::string label;
  // Shortcut text in the syntax parse_accelerator accepts. A null value means no shortcut is
  // shown.
  const char* accelerator = nullptr;
  // The web view handles these keys itself, so the page sees them first;
  // the menu only shows the shortcut.
  bool page_handles_key = false;
  // A hidden item is made but never shown: it is kept out of a parent's show_all and gets no
  // activate handler.
  bool hidden = false;
};

// For example, the kind about with the product "Foo" gives the label "About Foo" and no shortcut;
// quit gives "Quit Foo" with CmdOrCtrl+Q.
StandardLook standard_look(StandardItemKind kind, const std::string& product) {
  switch (kind) {
    case StandardItemKind::about: return {"About " + product};
    case StandardItemKind::services: return {"Services", nullptr, false, true};
    case StandardItemKind::hide: return {"Hide " + product, "CmdOrCtrl+H"};
    case StandardItemKind::hide_others: return {"Hide Others", nullptr, false, true};
    case StandardItemKind::show_all: return {"Show All", nullptr, false, true};
    case StandardItemKind::quit: return {"Quit " + product, "CmdOrCtrl+Q"};
    case StandardItemKind::close_window: return {"Close Window", "CmdOrCtrl+W"};
    case StandardItemKind::undo: return {"Undo", "CmdOrCtrl+Z", true};
    case StandardItemKind::redo: return {"Redo", "Shift+CmdOrCtrl+Z", true};
    case StandardItemKind::cut: return {"Cut", "CmdOrCtrl+X", true};
    case StandardItemKind::copy: return {"Copy", "CmdOrCtrl+C", true};
    case StandardItemKind::paste: return {"Paste", "CmdOrCtrl+V", true};
    case StandardItemKind::select_all: return {"Select All", "CmdOrCtrl+A", true};
    case StandardItemKind::full_screen: return {"Toggle Full Screen", "F11"};
    case StandardItemKind::minimize: return {"Minimize", "CmdOrCtrl+M"};
    case StandardItemKind::zoom: return {"Zoom"};
    case StandardItemKind::separator: return {};
  }
  // Reached only for a value outside the kinds listed in the switch.
  return {};
}

// The label that shows an item's shortcut: the item's own, or the last part
// of an item that pairs an icon with its label.
GtkAccelLabel* accel_label_of(GtkWidget* item) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
  // An item that pairs an icon with a label holds a box, and the accel label is taken to be the
  // box's last child.
  if (GTK_IS_BOX(child)) {
    GList* parts = gtk_container_get_children(GTK_CONTAINER(child));
    GList* last = g_list_last(parts);
    child = last ? GTK_WIDGET(last->data) : nullptr;
    g_list_free(parts);
  }
  // Null when the item holds no accel label; the caller then shows nothing.
  return GTK_IS_ACCEL_LABEL(child) ? GTK_ACCEL_LABEL(child) : nullptr;
}

void show_accelerator_only(GtkWidget* item, const Accelerator& accel) {
  // Changes only what the label displays. No accel group is involved, so pressing the key does not
  // activate the item.
  if (auto* label = accel_label_of(item)) gtk_accel_label_set_accel(label, accel.key, accel.modifiers);
}

// Activation handler for custom items. data is the App given at connect time, so the App must
// outlive the item.
void on_custom_activate(GtkMenuItem* item, gpointer data) {
  auto& app = *static_cast<App*>(data);
  // Items without kit data are ignored.
  if (auto* item_info = item_data(GTK_WIDGET(item))) menu_kit(app).dispatch(app, item_info->id);
}

// Binds the accelerators of every item under `shell` (submenus included) to
// the group; with no group (a popup's items) only shows them.
void bind_accelerators(GtkWidget* shell, GtkAccelGroup* group) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* l = children; l != nullptr; l = l->next) {
    auto* child = GTK_WIDGET(l->data);
    if (auto* data = item_data(child); data && data->accelerator) {
      // Bound as visible, so GTK also shows the shortcut in the item's label.
      if (group)
        gtk_widget_add_accelerator(child, "activate", group, data->accelerator->key, data->accelerator->modifiers,
                                   GTK_ACCEL_VISIBLE);
      else
        show_accelerator_only(child, *data->accelerator);
    }
    // Recursing into submenus lets a single group hold the shortcuts of every level of a bar.
    if (GTK_IS_MENU_ITEM(child))
      if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(child))) bind_accelerators(sub, group);
  }
  g_list_free(children);
}

// Hidden items can leave separators at an edge or side by side; those go.
void tidy_separators(GtkWidget* menu) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  GtkWidget* pending = nullptr;  // a separator shown only if a visible item follows
  bool seen_item = false;
  for (GList* l = children; l != nullptr; l = l->next) {
    auto* child = GTK_WIDGET(l->data);
    // Every separator starts hidden and flagged no-show-all, so a later show_all on the menu
    // cannot bring it back; only a visible item after it can reveal it.
    if (GTK_IS_SEPARATOR_MENU_ITEM(child)) {
      gtk_widget_set_no_show_all(child, TRUE);
      gtk_widget_hide(child);
      // Only the first separator of a run is kept pending. For [sep, A, sep, sep, hidden B, C,
      // sep]: the leading sep stays hidden, the second shows once C is reached, the third is
      // dropped, and the trailing sep stays hidden.
      if (seen_item && pending == nullptr) pending = child;
      continue;
    }
    // Hidden items neither reveal a pending separator nor count as seen.
    if (!gtk_widget_get_visible(child)) continue;
    if (pending) {
      gtk_widget_set_no_show_all(pending, FALSE);
      gtk_widget_show(pending);
      pending = nullptr;
    }
    seen_item = true;
  }
  g_list_free(children);
}

// Rejects a null widget, or a widget already inside a container. All checks run before anything is
// appended, so a failure leaves every menu unchanged.
Result<void> check_menu_items(std::span<const MenuItem> items) {
  for (const auto& i : items)
    if (!i.widget) return fail("cannot add an empty menu item to a menu");
    else if (gtk_widget_get_parent(i.widget.get()) != nullptr) return fail("a menu item can be in one menu only");
  return {};
}

// Puts checked items into a menu (which takes references of its own) and
// hides the separators that hidden items left stray.
void fill_menu(GtkWidget* menu, std::span<const MenuItem> items) {
  for (const auto& i : items) gtk_menu_shell_append(GTK_MENU_SHELL(menu), i.widget.get());
  tidy_separators(menu);
}

// Shows a bar in the main window's slot with its shortcuts bound to that
// window, and hands back the bar it replaces.
Result<std::optional<MenuBar>> swap_menu_bar(App& app, MenuBar bar) {
  if (!bar.widget) return fail("cannot install an empty menu bar");
  // The bar always goes to the window registered as "main", whichever window asked for it.
  auto* window = gtk_side(app.find_window("main").get());
  GtkWidget* slot = window ? window->menu_slot() : nullptr;
  // A failure here leaves the kit and the current bar untouched, and the bar that was passed in is
  // released.
  if (slot == nullptr) return fail("no main window to hold the menu bar");
  GtkWindow* gtk_window = window->gtk_window();

  MenuKit& kit = menu_kit(app);
  std::optional<MenuBar> replaced = std::move(kit.installed);
  // Moving out of an optional leaves it engaged with a moved-from bar, so it must be reset
  // explicitly.
  kit.installed.reset();
  if (replaced) {
    // The old bar is taken out of its container but stays alive in replaced, which goes back to
    // the caller.
    if (GtkWidget* parent = gtk_widget_get_parent(replaced->widget.get()))
      gtk_container_remove(GTK_CONTAINER(parent), replaced->widget.get());
    // The old group leaves the window that held it, which may no longer be the main window; after
    // that, the old shortcuts stop firing.
    if (kit.holder) gtk_window_remove_accel_group(kit.holder, replaced->accelerators.get());
  }
  gtk_box_pack_start(GTK_BOX(slot), bar.widget.get(), FALSE, FALSE, 0);
  gtk_window_add_accel_group(gtk_window, bar.accelerators.get());
  // holder records which window got the group, so the next swap removes it from that same window.
  kit.holder = gtk_window;
  kit.installed = std::move(bar);
  return replaced;
}

// Atomic, so make_submenu calls running at the same time still get distinct numbers.
std::atomic<unsigned> submenu_counter{0};

}  // namespace

// ---- accelerators ----

Result<Accelerator> parse_accelerator(std::string_view text) {
  auto chord = parse_key_chord(text);
  if (!chord) return std::unexpected(chord.error());
  Accelerator accel;
  // Each modifier flag of the chord ORs its GDK mask into the accelerator.
  auto add = [&accel](bool on, GdkModifierType mask) {
    if (on) accel.modifiers = GdkModifierType(accel.modifiers | mask);
  };
  add(chord->ctrl, GDK_CONTROL_MASK);
  add(chord->super, GDK_SUPER_MASK);
  add(chord->shift, GDK_SHIFT_MASK);
  // Alt maps to GDK's MOD1 mask.
  add(chord->alt, GDK_MOD1_MASK);
  if (chord->character) {
    // The cast to unsigned char makes a byte above 127 map to its code point rather than to a
    // negative value.
    accel.key = gdk_unicode_to_keyval(static_cast<unsigned char>(chord->character));
    return accel;
  }
  if (chord->function) {
    // Function keys count from 1: F1 gives GDK_KEY_F1, and F11 gives GDK_KEY_F1 + 10, which is
    // GDK_KEY_F11 because the F keysyms are consecutive.
    accel.key = GDK_KEY_F1 + static_cast<guint>(chord->function - 1);
    return accel;
  }
  using K = NamedKey;
  // Reached when the chord is neither a character nor a function key. A named value outside these
  // cases leaves the key as Accelerator initializes it.
  switch (chord->named) {
    case K::plus: accel.key = GDK_KEY_plus; break;
    case K::space: accel.key = GDK_KEY_space; break;
    case K::tab: accel.key = GDK_KEY_Tab; break;
    case K::backspace: accel.key = GDK_KEY_BackSpace; break;
    case K::del: accel.key = GDK_KEY_Delete; break;
    case K::insert: accel.key = GDK_KEY_Insert; break;
    case K::enter: accel.key = GDK_KEY_Return; break;
    case K::escape: accel.key = GDK_KEY_Escape; break;
    case K::up: accel.key = GDK_KEY_Up; break;
    case K::down: accel.key = GDK_KEY_Down; break;
    case K::left: accel.key = GDK_KEY_Left; break;
    case K::right: accel.key = GDK_KEY_Right; break;
    case K::home: accel.key = GDK_KEY_Home; break;
    case K::end: accel.key = GDK_KEY_End; break;
    case K::page_up: accel.key = GDK_KEY_Page_Up; break;
    case K::page_down: accel.key = GDK_KEY_Page_Down; break;
  }
  return accel;
}

// ---- listeners ----

void MenuKit::add_listener(MenuListener listener) {
  // Guarded by the same mutex that dispatch holds while it copies the list.
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void MenuKit::dispatch(App& app, std::string_view id) {
  std::vector<MenuListener> listeners;
  {
    // A listener may add another; it is called from the next activation on.
    std::lock_guard lock(mutex_);
    // Listeners run on a copy and are called after the lock is released, so a listener may call
    // add_listener without deadlocking.
    listeners = listeners_;
  }
  for (auto& l : listeners) l(app, id);
}

// The kit lives in the App; every function here reaches it through this call.
MenuKit& menu_kit(App& app) { return app.menus(); }

// ---- items ----

std::string menu_item_id(const MenuItem& item) {
  // Returns empty for a widget without kit data.
  auto* data = item_data(item.widget.get());
  return data ? data->id : std::string();
}

std::optional<Accelerator> menu_item_accelerator(const MenuItem& item) {
  auto* data = item_data(item.widget.get());
  return data ? data->accelerator : std::nullopt;
}

GtkWindow* menu_target_window(GtkWidget* item) {
  // Climbs parent widgets. At a menu it jumps to the widget the menu is attached to, so an item
  // deep in a submenu resolves to the window that holds the bar.
  for (GtkWidget* w = item; w != nullptr;) {
    if (GTK_IS_MENU(w))
      w = gtk_menu_get_attach_widget(GTK_MENU(w));
    else if (GTK_IS_WINDOW(w))
      return GTK_WINDOW(w);
    else
      w = gtk_widget_get_parent(w);
  }
  // Activated while in no window (a menu not yet placed): the focused window.
  GList* toplevels = gtk_window_list_toplevels();
  // Null when no toplevel is focused. perform_standard then skips its window actions and shows
  // About without a parent.
  GtkWindow* active = nullptr;
  for (GList* l = toplevels; l != nullptr && active == nullptr; l = l->next)
    if (gtk_window_is_active(GTK_WINDOW(l->data))) active = GTK_WINDOW(l->data);
  g_list_free(toplevels);
  return active;
}

Result<MenuItem> standard_menu_item(App& app, StandardItemKind kind, std::optional<std::string> label,
                                    std::optional<AboutInfo> about) {
  // Separators get empty kit data: item_data finds them, but they carry no id or shortcut and have
  // no activate handler.
  if (kind == StandardItemKind::separator) {
    auto item = own_item(gtk_separator_menu_item_new());
    gtk_widget_show(item.widget.get());
    attach_item_data(item.widget.get(), {});
    return item;
  }
  auto look = standard_look(kind, app.context().config.product_name);
  // A label passed in replaces the standard label, but the standard shortcut stays.
  auto item = own_item(gtk_menu_item_new_with_label(label.value_or(look.label).c_str()));
  GtkWidget* widget = item.widget.get();
  ItemData data;
  if (look.accelerator) {
    auto accel = parse_accelerator(look.accelerator);
    if (!accel) return std::unexpected(accel.error());
    // Leaving data.accelerator empty keeps bind_accelerators from putting these keys in the
    // window's accel group.
    if (look.page_handles_key)
      show_accelerator_only(widget, *accel);
    else
      data.accelerator = *accel;
  }
  attach_item_data(widget, std::move(data));
  // Hidden kinds are returned unshown and inert; no_show_all keeps a parent's show_all from
  // revealing them.
  if (look.hidden) {
    gtk_widget_set_no_show_all(widget, TRUE);
    return item;
  }
  gtk_widget_show(widget);
  // The action is captured by value, so each item keeps its own about info; the handler is freed
  // with the widget.
  connect(widget, "activate",
          [action = StandardAction{&app, kind, about.value_or(AboutInfo{})}](GtkMenuItem* mi) mutable {
            perform_standard(GTK_WIDGET(mi), action);
          });
  return item;
}

Result<MenuItem> action_menu_item(GtkWidget* widget, std::string id, bool enabled,
                                  std::optional<std::string> accelerator) {
  auto item = own_item(widget);  // released with the item should the shortcut be refused
  ItemData data{std::move(id), std::nullopt};
  if (accelerator) {
    auto accel = parse_accelerator(*accelerator);
    if (!accel) return std::unexpected(accel.error());
    data.accelerator = *accel;
  }
  attach_item_data(widget, std::move(data));
  gtk_widget_set_sensitive(widget, enabled);
  // show_all, so a widget built by the caller with inner parts, such as an icon box, appears
  // whole.
  gtk_widget_show_all(widget);
  return item;
}

Result<MenuItem> custom_menu_item(App& app, std::string id, std::string label, bool enabled,
                                  std::optional<std::string> accelerator) {
  // On failure the widget has already been released, so activate is connected only when the item
  // exists.
  auto item = action_menu_item(gtk_menu_item_new_with_label(label.c_str()), std::move(id), enabled, accelerator);
  // Connected with a plain pointer to the App, so the App must outlive the item.
  if (item) g_signal_connect(item->widget.get(), "activate", G_CALLBACK(on_custom_activate), &app);
  return item;
}

Result<MenuItem> make_submenu(App&, std::string title, bool enabled, std::span<const MenuItem> items) {
  // Checked before the menu is created, so a bad list leaks nothing and changes no item.
  if (auto ok = check_menu_items(items); !ok) return std::unexpected(ok.error());
  GtkWidget* menu = gtk_menu_new();
  fill_menu(menu, items);
  auto item = own_item(gtk_menu_item_new_with_label(title.c_str()));
  // The counter is bumped before use, so the first submenu made is "submenu-1" and the third is
  // "submenu-3". The title item has no activate handler, so this id never reaches listeners.
  attach_item_data(item.widget.get(), {"submenu-" + std::to_string(++submenu_counter), std::nullopt});
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(item.widget.get()), menu);
  gtk_widget_set_sensitive(item.widget.get(), enabled);
  gtk_widget_show(item.widget.get());
  return item;
}

Result<MenuBar> make_menu_bar(App&, std::span<const MenuItem> submenus) {
  // The same checks as check_menu_items, with messages that name submenus, run before any widget
  // is made.
  for (const auto& s : submenus)
    if (!s.widget) return fail("cannot add an empty submenu to a menu bar");
    else if (gtk_widget_get_parent(s.widget.get()) != nullptr) return fail("a submenu can be in one menu only");
  // The MenuBar value owns both the bar's accel group and its sunk widget.
  MenuBar bar{adopt(gtk_accel_group_new()), adopt(GTK_WIDGET(g_object_ref_sink(gtk_menu_bar_new())))};
  for (const auto& s : submenus) gtk_menu_shell_append(GTK_MENU_SHELL(bar.widget.get()), s.widget.get());
  // Shortcuts are bound once, here, while every level is already in the bar. swap_menu_bar later
  // attaches this group to the window.
  bind_accelerators(bar.widget.get(), bar.accelerators.get());
  gtk_widget_show(bar.widget.get());
  return bar;
}

Result<std::optional<MenuBar>> install_menu_bar(App& app, MenuBar bar) {
  // On failure nothing is reset, so a page bar that is showing keeps the application bar saved
  // behind it.
  auto replaced = swap_menu_bar(app, std::move(bar));
  // The application's new bar is the one to come back once a page's goes.
  if (replaced) menu_kit(app).set_aside.reset();
  return replaced;
}

Result<void> show_page_menu_bar(App& app, MenuBar bar) {
  auto replaced = swap_menu_bar(app, std::move(bar));
  // On failure the kit's bars are unchanged and the bar passed in is released.
  if (!replaced) return std::unexpected(replaced.error());
  // The first page bar replaces the application's, which is kept; a later
  // one replaces the earlier page bar, which goes.
  MenuKit& kit = menu_kit(app);
  if (!kit.set_aside) kit.set_aside = std::move(*replaced);
  return {};
}

void restore_application_menu_bar(App& app) {
  MenuKit& kit = menu_kit(app);
  if (!kit.set_aside) return;
  MenuBar own = std::move(*kit.set_aside);
  // Cleared by hand because moving out of the optional leaves it engaged.
  kit.set_aside.reset();
  // Only a main window that has gone can refuse it, and then there is no
  // menu bar to restore either.
  (void)swap_menu_bar(app, std::move(own));
}

Result<GObjectPtr<GtkWidget>> make_popup_menu(std::span<const MenuItem> items) {
  if (auto ok = check_menu_items(items); !ok) return std::unexpected(ok.error());
  // The returned pointer owns the popup's sunk reference.
  auto menu = adopt(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
  fill_menu(menu.get(), items);
  // A null group means the shortcuts are displayed in the labels but never bound.
  bind_accelerators(menu.get(), nullptr);
  return menu;
}

void add_menu_listener(App& app, MenuListener listener) { menu_kit(app).add_listener(std::move(listener)); }

Result<MenuBar> make_menu_bar(App& app, const MenuTable& table) {
  // Predefined entries keep their standard shortcut; custom entries are always enabled.
  auto entry_item = [&app](const MenuEntry& entry) {
    if (const auto* predefined = std::get_if<PredefinedEntry>(&entry))
      return standard_menu_item(app, predefined->kind, predefined->label);
    const auto& custom = std::get<CustomEntry>(entry);
    return custom_menu_item(app, custom.id, custom.label, true, custom.accelerator);
  };
  // Whatever was made before a failure is released with these vectors.
  std::vector<MenuItem> submenus;
  for (const auto& [title, entries] : table) {
    std::vector<MenuItem> items;
    for (const auto& entry : entries) {
      auto item = entry_item(entry);
      if (!item) return std::unexpected(item.error());
      items.push_back(std::move(*item));
    }
    // Every submenu built from a table is enabled.
    auto submenu = make_submenu(app, title, true, items);
    if (!submenu) return std::unexpected(submenu.error());
    submenus.push_back(std::move(*submenu));
  }
  // Calls the span overload, which checks the submenus and binds the shortcuts for the whole bar.
  return make_menu_bar(app, submenus);
}

}  // namespace velmora
