// Which scripts every page gets.
#include <gtest/gtest.h>

#include "gtk/app.h"
#include "gtk/dbus_notifier.h"
#include "gtk/gtk_dialogs.h"
#include "plugins/dialog/dialog_plugin.h"
#include "plugins/notification/notification_plugin.h"
#include "plugins/store/store_plugin.h"

namespace velmora {
namespace {

// Builds dialog, store and notification plugins, then compares the scripts produced with the
// global API hidden and shown.
TEST(PageScripts, StoreHelperOnlyWhenTheGlobalApiIsExposed) {
  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(std::make_unique<DialogPlugin>(std::make_unique<GtkDialogs>()));
  plugins.push_back(std::make_unique<StorePlugin>());
  plugins.push_back(std::make_unique<NotificationPlugin>(make_dbus_notifier));
  // The last argument decides whether the global API is exposed; the bridge text is a plain
  // marker, so its position in the output can be checked.
  auto hidden = page_scripts("/*bridge*/", plugins, false);
  auto shown = page_scripts("/*bridge*/", plugins, true);
  for (const auto& script : {hidden, shown}) {
    EXPECT_TRUE(script.starts_with("/*bridge*/"));
    // The plugins' own page behaviour is always there.
    EXPECT_NE(script.find(plugins[0]->page_script()), std::string::npos);
    // Index 2 is the notification plugin, following the push order above.
    EXPECT_NE(script.find(plugins[2]->page_script()), std::string::npos);
  }
  // The name velmoraStore marks the store helper, which must appear only in the exposed variant.
  EXPECT_EQ(hidden.find("velmoraStore"), std::string::npos);
  EXPECT_NE(shown.find("velmoraStore"), std::string::npos);
}

}  // namespace
}  // namespace velmora
