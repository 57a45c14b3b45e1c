// The argument checks of the window and web-view families, which come before
// any window is looked at. What they answer about a real window is checked
// end to end against the X server.
#include <gtest/gtest.h>

#include "families/families_internal.h"
#include "headless_runtime.h"

namespace velmora {
namespace {

using testing_support::PluginHost;
using testing_support::invoke;

TEST(WindowFamilies, APageMayNameOnlyItsOwnWindow) {
  PluginHost runtime;
  const std::pair<CommandSet, std::vector<std::string>> families[] = {
      {window_family(runtime),
       {"scale_factor", "inner_position", "outer_position", "inner_size", "outer_size", "is_fullscreen",
        "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable", "is_maximizable",
        "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor", "primary_monitor",
        "monitor_from_point", "available_monitors", "cursor_position", "theme", "is_always_on_top",
        "internal_toggle_maximize"}},
      {webview_family(runtime), {"webview_position", "webview_size"}},
  };
  for (const auto& [set, commands] : families)
    for (const auto& command : commands) {
      SCOPED_TRACE(command);
      EXPECT_EQ(invoke(set, command, {{"label", "settings"}}).error(), "window settings is not the calling window");
      EXPECT_EQ(invoke(set, command, {{"label", 1}}).error(), "invalid args for command: label must be a string");
      // Its own label passes the check; this runtime has no window to answer.
      EXPECT_EQ(invoke(set, command, {{"label", "main"}}).error(), "window not found: main");
    }
  // The lists take the same label, and answer without a window to look at.
  for (const auto& [set, command] : {std::pair{&families[0].first, "get_all_windows"},
                                     std::pair{&families[1].first, "get_all_webviews"}}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(invoke(*set, command).value, Json::array());
    EXPECT_EQ(invoke(*set, command, {{"label", "main"}}).value, Json::array());
    EXPECT_EQ(invoke(*set, command, {{"label", "settings"}}).error(), "window settings is not the calling window");
    EXPECT_EQ(invoke(*set, command, {{"lable", "main"}}).error(), "invalid args for command: unknown key lable");
  }
}

}  // namespace
}  // namespace velmora
