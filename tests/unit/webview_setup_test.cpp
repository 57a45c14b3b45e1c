// What a window does with the links its page follows, and which scripts
// every page gets.
#include <gtest/gtest.h>

#include "gtk/app.h"
#include "gtk/dbus_notifier.h"
#include "gtk/gtk_dialogs.h"
#include "gtk/navigation.h"
#include "plugins/dialog/dialog_plugin.h"
#include "plugins/notification/notification_plugin.h"
#include "plugins/store/store_plugin.h"

namespace velmora {
namespace {

TEST(Navigation, WindowShowsWebPagesAndHandsMailAndPhoneLinksToTheDesktop) {
  using V = NavigationVerdict;
  struct Case {
    const char* uri;
    V in_window;
    V new_window;
  } cases[] = {
      {"https://archive.example.org/letters", V::proceed, V::open_externally},
      {"HTTP://127.0.0.1:8080/", V::proceed, V::open_externally},
      {"mailto:records@example.org", V::open_externally, V::open_externally},
      {"TEL:+441234567890", V::open_externally, V::open_externally},
      {"about:blank", V::proceed, V::drop},
      {"data:text/html,<p>", V::proceed, V::drop},
      {"blob:https://archive.example.org/1", V::proceed, V::drop},
      {"velmora://localhost/index.html", V::proceed, V::drop},
      {"foo:bar", V::drop, V::drop},
      {"velmora-ipc://localhost/x", V::drop, V::drop},
      {"smb://server/share", V::drop, V::drop},
      {"", V::drop, V::drop},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(navigation_verdict(c.uri, false), c.in_window) << c.uri;
    EXPECT_EQ(navigation_verdict(c.uri, true), c.new_window) << c.uri;
  }
}

TEST(PageScripts, StoreHelperOnlyWhenTheGlobalApiIsExposed) {
  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(std::make_unique<DialogPlugin>(std::make_unique<GtkDialogs>()));
  plugins.push_back(std::make_unique<StorePlugin>());
  plugins.push_back(std::make_unique<NotificationPlugin>(make_dbus_notifier));
  auto hidden = page_scripts("/*bridge*/", plugins, false);
  auto shown = page_scripts("/*bridge*/", plugins, true);
  for (const auto& script : {hidden, shown}) {
    EXPECT_TRUE(script.starts_with("/*bridge*/"));
    // The plugins' own page behaviour is always there.
    EXPECT_NE(script.find(plugins[0]->page_script()), std::string::npos);
    EXPECT_NE(script.find(plugins[2]->page_script()), std::string::npos);
  }
  EXPECT_EQ(hidden.find("velmoraStore"), std::string::npos);
  EXPECT_NE(shown.find("velmoraStore"), std::string::npos);
}

}  // namespace
}  // namespace velmora
