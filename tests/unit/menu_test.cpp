// Which identifiers the menu listener acts on.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "build_config.h"
#include "gtk/app.h"
#include "lib/menu.h"
#include "plugins/shell/shell_plugin.h"
#include "temp_dir.h"

namespace velmora {
namespace {

// The listener with no window on show: only "support" does anything, and it
// starts the desktop's handler, here a stand-in that records its arguments.
TEST(Menu, ListenerActsOnExactIdentifiersOnly) {
  TempDir temp("velmora-menu");
  const auto& dir = temp.path();
  auto record = dir / "opened.txt";
  {
    std::ofstream script(dir / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << record.string() << "'\n";
  }
  std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
  std::string path = dir.string() + ":" + (getenv("PATH") ? getenv("PATH") : "");
  setenv("PATH", path.c_str(), 1);

  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(std::make_unique<ShellPlugin>(open_external_url));
  App app(AppContext{}, PathService("health.velmora.test", dir / "velmora"), std::move(plugins), nullptr);

  testing::internal::CaptureStderr();
  // Near misses do nothing; print and reload with no main window do nothing.
  using namespace std::string_view_literals;
  for (std::string_view id : {"Print"sv, "print "sv, " print"sv, "prin"sv, "Support"sv, "support\n"sv, "support\0"sv,
                              ""sv, "quit"sv, "print"sv, "reload"sv})
    handle_menu_event(app, id);
  handle_menu_event(app, "support");
  auto opened = [&] {
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  for (int i = 0; i < 600 && opened().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(opened(), std::string(build_config::support_url) + "\n");
}

}  // namespace
}  // namespace velmora
