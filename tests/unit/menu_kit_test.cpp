// The menu kit with real GTK widgets on a private display: labels, hidden
// kinds, listeners, shortcuts, bars made from tables, and the application
// menu's failure path.
#include <gtest/gtest.h>

#include "gtk/app.h"
#include "gtk/menu_presenter.h"
#include "lib/menu.h"
#include "private_display.h"
#include "unwrap.h"

namespace velmora {
namespace {

// Registering at namespace scope runs during static initialization, so gtest sets up the private
// display before any test and tears it down after the last.
testing::Environment* const display = testing::AddGlobalTestEnvironment(new PrivateDisplay);

// A minimal App whose product name, Velmora, is what appears in the "About Velmora" and "Quit
// Velmora" labels below. It has no plugins and a binary path that does not exist.
std::unique_ptr<App> make_app() {
  AppContext context;
  context.config.product_name = "Velmora";
  return std::make_unique<App>(std::move(context), PathService("health.velmora.test", "/nonexistent/bin/velmora"),
                               std::vector<std::unique_ptr<Plugin>>{}, nullptr);
}

// What a person sees in a menu: the visible items' labels, "---" for a line.
std::vector<std::string> shown(GtkWidget* submenu) {
  std::vector<std::string> out;
  // The item's submenu holds the entries; the item itself only carries the title.
  GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(submenu));
  // gtk_container_get_children returns a new list that the caller frees with g_list_free, which
  // frees the list and not the widgets.
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = children; l; l = l->next) {
    auto* w = GTK_WIDGET(l->data);
    // Hidden widgets are skipped, so the result is what would be shown and not what the container
    // holds.
    if (!gtk_widget_get_visible(w)) continue;
    out.push_back(GTK_IS_SEPARATOR_MENU_ITEM(w) ? "---" : gtk_menu_item_get_label(GTK_MENU_ITEM(w)));
  }
  g_list_free(children);
  return out;
}

TEST(MenuKit, HiddenKindsLeaveNoStrayLines) {
  using K = StandardItemKind;
  auto app = make_app();
  auto build = [&](std::vector<K> kinds) {
    std::vector<MenuItem> items;
    for (K k : kinds) items.push_back(unwrap(standard_menu_item(*app, k)));
    // Each kind becomes a standard item, and all of them go into one submenu titled "Velmora",
    // which is what `shown` then reads.
    return shown(unwrap(make_submenu(*app, "Velmora", true, items)).widget.get());
  };
  using V = std::vector<std::string>;
  // services, hide_others and show_all are hidden here. Separators between hidden items collapse,
  // so about, sep, services, sep, hide, hide_others, show_all, sep, quit shows as About, ---,
  // Hide, ---, Quit.
  EXPECT_EQ(build({K::about, K::separator, K::services, K::separator, K::hide, K::hide_others, K::show_all,
                   K::separator, K::quit}),
            (V{"About Velmora", "---", "Hide Velmora", "---", "Quit Velmora"}));
  // Leading and trailing separators disappear as well, leaving only Quit.
  EXPECT_EQ(build({K::separator, K::services, K::separator, K::quit, K::separator}), (V{"Quit Velmora"}));
  EXPECT_EQ(build({K::undo, K::redo, K::separator, K::cut, K::copy, K::paste, K::select_all}),
            (V{"Undo", "Redo", "---", "Cut", "Copy", "Paste", "Select All"}));
  // full_screen shows as "Toggle Full Screen".
  EXPECT_EQ(build({K::minimize, K::zoom, K::separator, K::close_window, K::full_screen}),
            (V{"Minimize", "Zoom", "---", "Close Window", "Toggle Full Screen"}));
  // A label given to a standard item replaces its kind's own.
  auto about = unwrap(standard_menu_item(*app, K::about, "About the archive"));
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(about.widget.get())), "About the archive");
}

TEST(MenuKit, CustomItemsReachEveryListenerAndStandardItemsNone) {
  auto app = make_app();
  std::vector<std::string> calls;
  // Listeners run in the order they were added, and both see each custom activation.
  add_menu_listener(*app, [&](App&, std::string_view id) { calls.push_back("first:" + std::string(id)); });
  add_menu_listener(*app, [&](App&, std::string_view id) { calls.push_back("second:" + std::string(id)); });
  auto print = unwrap(custom_menu_item(*app, "print", "Print", true, "CmdOrCtrl+P"));
  auto zoom = unwrap(standard_menu_item(*app, StandardItemKind::zoom));
  auto disabled = unwrap(custom_menu_item(*app, "later", "Later", false, std::nullopt));
  EXPECT_EQ(menu_item_id(print), "print");
  // CmdOrCtrl maps to the Control modifier with a lowercase key.
  EXPECT_EQ(menu_item_accelerator(print), (Accelerator{GDK_KEY_p, GDK_CONTROL_MASK}));
  EXPECT_FALSE(gtk_widget_get_sensitive(disabled.widget.get()));

  // Activation is triggered directly, so no pointer or key input is needed. zoom is a standard
  // item and must reach no listener.
  gtk_menu_item_activate(GTK_MENU_ITEM(print.widget.get()));
  gtk_menu_item_activate(GTK_MENU_ITEM(zoom.widget.get()));
  EXPECT_EQ(calls, (std::vector<std::string>{"first:print", "second:print"}));

  auto bad = custom_menu_item(*app, "x", "X", true, "CmdOrCtrl+Nope");
  ASSERT_FALSE(bad);
  // A bad accelerator fails item creation with the same wording the menu family uses.
  EXPECT_EQ(bad.error().message, "invalid accelerator \"CmdOrCtrl+Nope\": unknown key \"Nope\"");
}

TEST(MenuKit, MenuBarBindsShortcutsOfNestedItems) {
  auto app = make_app();
  std::vector<MenuItem> inner;
  inner.push_back(unwrap(custom_menu_item(*app, "reload", "Reload", true, "CmdOrCtrl+R")));
  std::vector<MenuItem> outer;
  outer.push_back(unwrap(custom_menu_item(*app, "print", "Print", true, "CmdOrCtrl+P")));
  outer.push_back(unwrap(make_submenu(*app, "More", true, inner)));
  outer.push_back(unwrap(standard_menu_item(*app, StandardItemKind::quit)));
  outer.push_back(unwrap(standard_menu_item(*app, StandardItemKind::copy)));
  std::vector<MenuItem> submenus;
  submenus.push_back(unwrap(make_submenu(*app, "File", true, outer)));
  auto bar = make_menu_bar(*app, submenus);
  ASSERT_TRUE(bar);
  // gtk_accel_group_query fills `n` with the number of entries bound to that key and modifier
  // pair.
  auto bound = [&](guint key, GdkModifierType mods) {
    guint n = 0;
    gtk_accel_group_query(bar->accelerators.get(), key, mods, &n);
    return n;
  };
  EXPECT_EQ(bound(GDK_KEY_p, GDK_CONTROL_MASK), 1u);
  // Reload lies inside the nested submenu "More", yet it is bound on the bar's group. Quit is
  // bound to Ctrl+Q without being given an accelerator.
  EXPECT_EQ(bound(GDK_KEY_r, GDK_CONTROL_MASK), 1u);
  EXPECT_EQ(bound(GDK_KEY_q, GDK_CONTROL_MASK), 1u);
  // The page sees editing keys first; the engine performs them itself.
  EXPECT_EQ(bound(GDK_KEY_c, GDK_CONTROL_MASK), 0u);

  // An item or submenu lives in one menu only.
  auto again = make_submenu(*app, "Again", true, outer);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "a menu item can be in one menu only");
  EXPECT_FALSE(make_menu_bar(*app, submenus));
}

// Each submenu of a bar: its title and what it shows.
std::vector<std::pair<std::string, std::vector<std::string>>> shown(const MenuBar& bar) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(bar.widget.get()));
  for (GList* l = children; l; l = l->next)
    out.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)), shown(GTK_WIDGET(l->data)));
  g_list_free(children);
  return out;
}

TEST(MenuKit, BuildsTheMenuBarATableDescribes) {
  using K = StandardItemKind;
  using V = std::vector<std::string>;
  using Shown = std::vector<std::pair<std::string, V>>;
  auto app = make_app();
  // The shell's default bar.
  EXPECT_EQ(shown(unwrap(make_menu_bar(*app, default_menu_table("Velmora")))),
            (Shown{{"Velmora", {"About Velmora", "---", "Quit Velmora"}},
                   {"Edit", {"Undo", "Redo", "---", "Cut", "Copy", "Paste", "Select All"}},
                   {"Window", {"Minimize", "Zoom", "---", "Close Window"}}}));

  // A table entry can be a CustomEntry, a bare kind, or a PredefinedEntry whose label replaces the
  // kind's own. services is hidden, and the two separators around it collapse, giving Print, ---,
  // Leave.
  const MenuTable table = {
      {"File",
       {CustomEntry{"print", "Print", "CmdOrCtrl+P"}, K::separator, K::services, K::separator,
        PredefinedEntry{K::quit, "Leave"}}},
  };
  auto bar = unwrap(make_menu_bar(*app, table));
  EXPECT_EQ(shown(bar), (Shown{{"File", {"Print", "---", "Leave"}}}));
  guint bound = 0;
  gtk_accel_group_query(bar.accelerators.get(), GDK_KEY_p, GDK_CONTROL_MASK, &bound);
  EXPECT_EQ(bound, 1u);

  // A single bad accelerator anywhere in the table fails the whole bar.
  auto bad = make_menu_bar(*app, MenuTable{{"File", {K::quit, CustomEntry{"x", "X", "Ctrl+Nope"}}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid accelerator \"Ctrl+Nope\": unknown key \"Nope\"");
}

// A page's tree, built the way the menu family builds it.
std::shared_ptr<MenuNode> node(MenuKind kind, std::string id, std::string text = {},
                               std::vector<std::shared_ptr<MenuNode>> children = {}) {
  auto n = std::make_shared<MenuNode>(kind, std::move(id));
  n->text = std::move(text);
  n->children = std::move(children);
  return n;
}
std::shared_ptr<MenuNode> predefined(StandardItemKind kind) {
  auto n = node(MenuKind::predefined, "");
  n->predefined = kind;
  return n;
}
std::shared_ptr<MenuNode> with_shortcut(std::shared_ptr<MenuNode> n, std::string accelerator) {
  n->accelerator = std::move(accelerator);
  return n;
}

// The widget of the item with that identifier anywhere in a bar.
GtkWidget* find_item(GtkWidget* shell, std::string_view id) {
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* l = children; l && !found; l = l->next) {
    auto* w = GTK_WIDGET(l->data);
    // A depth-first search that stops at the first match; items that do not match are searched
    // through their submenus, if they have any.
    if (menu_item_id(MenuItem{take_ref(w)}) == id) found = w;
    else if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w))) found = find_item(sub, id);
  }
  g_list_free(children);
  return found;
}
GtkWidget* menu_item_widget(const MenuBar& bar, std::string_view id) { return find_item(bar.widget.get(), id); }

// Page-made menus are the kit's menus: hidden kinds leave no stray lines,
// shortcuts are bound to a bar (nested ones too) and only shown in a popup.
TEST(MenuKit, PageMenusShareTheKitsSeparatorsAndShortcuts) {
  using K = StandardItemKind;
  using V = std::vector<std::string>;
  using Shown = std::vector<std::pair<std::string, V>>;
  auto app = make_app();
  // Each call builds a fresh tree, so the popup below gets nodes separate from those already
  // placed in the bar.
  auto tree = [] {
    return node(MenuKind::menu, "root", "",
                {node(MenuKind::submenu, "letters", "Letters",
                      {predefined(K::separator), with_shortcut(node(MenuKind::item, "archive", "Archive"), "CmdOrCtrl+Shift+A"),
                       predefined(K::separator), predefined(K::services), predefined(K::separator),
                       node(MenuKind::submenu, "more", "More",
                            {with_shortcut(node(MenuKind::check, "flag", "Flagged"), "F6"), predefined(K::separator)}),
                       predefined(K::quit), predefined(K::copy), predefined(K::separator)})});
  };
  std::vector<std::string> activated;
  auto record = [&](const std::shared_ptr<MenuNode>& n) { activated.push_back(n->id()); };
  auto root = tree();
  auto bar = unwrap(make_menu_bar(*app, unwrap(page_menu_items(*app, *root, record))));
  // The leading separator goes, services hides and its neighbouring separators collapse into one,
  // and the trailing separator goes, giving Archive, ---, More, Quit, Copy.
  EXPECT_EQ(shown(bar), (Shown{{"Letters", {"Archive", "---", "More", "Quit Velmora", "Copy"}}}));
  auto bound = [](GtkAccelGroup* group, guint key, GdkModifierType mods) {
    guint n = 0;
    gtk_accel_group_query(group, key, mods, &n);
    return n;
  };
  GtkAccelGroup* group = bar.accelerators.get();
  EXPECT_EQ(bound(group, GDK_KEY_a, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)), 1u);
  // F6 carries no modifiers, so the query uses an empty mask.
  EXPECT_EQ(bound(group, GDK_KEY_F6, GdkModifierType(0)), 1u) << "a shortcut in a nested submenu";
  EXPECT_EQ(bound(group, GDK_KEY_q, GDK_CONTROL_MASK), 1u);
  EXPECT_EQ(bound(group, GDK_KEY_c, GDK_CONTROL_MASK), 0u) << "the page sees editing keys first";
  // Activating a page item calls `record` with the node, so the node's id is what is recorded.
  gtk_menu_item_activate(GTK_MENU_ITEM(menu_item_widget(bar, "archive")));
  EXPECT_EQ(activated, (V{"archive"}));

  // A popup shows the same items the same way and binds nothing.
  auto popup_root = tree();
  // The popup is built from the "letters" submenu's children, not from the root, so its items are
  // top-level entries.
  auto items = unwrap(page_menu_items(*app, *popup_root->children[0], record));
  auto popup = unwrap(make_popup_menu(items));
  GList* children = gtk_container_get_children(GTK_CONTAINER(popup.get()));
  V labels;
  GtkWidget* archive = nullptr;
  for (GList* l = children; l; l = l->next) {
    auto* w = GTK_WIDGET(l->data);
    if (!gtk_widget_get_visible(w)) continue;
    labels.push_back(GTK_IS_SEPARATOR_MENU_ITEM(w) ? "---" : gtk_menu_item_get_label(GTK_MENU_ITEM(w)));
    if (labels.back() == "Archive") archive = w;
  }
  g_list_free(children);
  EXPECT_EQ(labels, (V{"Archive", "---", "More", "Quit Velmora", "Copy"}));
  ASSERT_NE(archive, nullptr);
  guint key = 0;
  GdkModifierType mods{};
  // The item's accel label still shows Ctrl+Shift+A, while the closures check below shows that
  // nothing is bound.
  gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(archive))), &key, &mods);
  EXPECT_EQ(key, guint(GDK_KEY_a));
  EXPECT_EQ(mods, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  EXPECT_EQ(gtk_widget_list_accel_closures(archive), nullptr) << "a popup binds no shortcut";
  // The test owns the popup and destroys it itself.
  gtk_widget_destroy(popup.get());
}

TEST(Menu, SetupWithoutAMainWindowFailsAndInstallsNothing) {
  auto app = make_app();
  // A fresh App has no main window, so setup fails and the installed flag stays false.
  auto done = setup_menu(*app);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "no main window to hold the menu bar");
  EXPECT_FALSE(menu_kit(*app).installed);
}

TEST(MenuKit, ParsesAcceleratorTexts) {
  constexpr auto ctrl = GDK_CONTROL_MASK, shift = GDK_SHIFT_MASK, alt = GDK_MOD1_MASK, super = GDK_SUPER_MASK;
  struct Case {
    std::string_view text;
    guint key;
    // An int rather than a mask type, so that masks can be combined with | in the table.
    int modifiers;
  };
  // Modifier names are case-insensitive, have long aliases and may come in any order. Cmd maps to
  // Super, while CmdOrCtrl maps to Control. After "Ctrl+" a lone "+" is the plus key.
  const Case cases[] = {
      {"CmdOrCtrl+P", GDK_KEY_p, ctrl},
      {"cmdorctrl+r", GDK_KEY_r, ctrl},
      {"CommandOrControl+Shift+Z", GDK_KEY_z, ctrl | shift},
      {"Shift+CmdOrCtrl+Z", GDK_KEY_z, ctrl | shift},
      {"Option+Cmd+H", GDK_KEY_h, alt | super},
      {"Alt+F4", GDK_KEY_F4, alt},
      {"F11", GDK_KEY_F11, 0},
      {"F24", GDK_KEY_F24, 0},
      {"Ctrl+1", GDK_KEY_1, ctrl},
      {"Ctrl++", GDK_KEY_plus, ctrl},
      {"Ctrl+Plus", GDK_KEY_plus, ctrl},
      {"Ctrl+Space", GDK_KEY_space, ctrl},
      {"PageDown", GDK_KEY_Page_Down, 0},
      {"Esc", GDK_KEY_Escape, 0},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, (Accelerator{c.key, GdkModifierType(c.modifiers)})) << c.text;
  }
  // Refused cases include an empty text, a modifier with no key, two keys, F-numbers outside 1 to
  // 24, and an empty part. Each message starts with "invalid accelerator".
  for (std::string_view bad : {"", "Ctrl+", "Ctrl", "CmdOrCtrl+P+Q", "Ctrl++P", "Ctrl+Banana", "F0", "F25", "P+"}) {
    auto parsed = parse_accelerator(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_NE(parsed.error().message.find("invalid accelerator"), std::string::npos);
  }
}

}  // namespace
}  // namespace velmora
