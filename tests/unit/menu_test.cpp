// The menu's pure parts: accelerator texts, and which identifiers the menu
// listener acts on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "build_config.h"
#include "gtk/app.h"
#include "lib/menu.h"
#include "plugins/shell/shell_plugin.h"

namespace velmora {
namespace {

TEST(MenuKit, ParsesAcceleratorTexts) {
  constexpr auto ctrl = GDK_CONTROL_MASK, shift = GDK_SHIFT_MASK, alt = GDK_MOD1_MASK, super = GDK_SUPER_MASK;
  struct Case {
    std::string_view text;
    guint key;
    int modifiers;
  };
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
  for (std::string_view bad : {"", "Ctrl+", "Ctrl", "CmdOrCtrl+P+Q", "Ctrl++P", "Ctrl+Banana", "F0", "F25", "P+"}) {
    auto parsed = parse_accelerator(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_NE(parsed.error().message.find("invalid accelerator"), std::string::npos);
  }
}

// The listener with no window on show: only "support" does anything, and it
// starts the desktop's handler, here a stand-in that records its arguments.
TEST(Menu, ListenerActsOnExactIdentifiersOnly) {
  auto dir = std::filesystem::temp_directory_path() / ("velmora-menu-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto record = dir / "opened.txt";
  {
    std::ofstream script(dir / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << record.string() << "'\n";
  }
  std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
  std::string path = dir.string() + ":" + (getenv("PATH") ? getenv("PATH") : "");
  setenv("PATH", path.c_str(), 1);

  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(std::make_unique<ShellPlugin>());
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
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmora
