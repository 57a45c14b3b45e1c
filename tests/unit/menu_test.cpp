// Which identifiers the menu listener acts on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "build_config.h"
#include "gtk/app.h"
#include "lib/menu.h"
#include "plugins/shell/shell_plugin.h"
#include "temp_dir.h"

namespace velmora {
namespace {

// Everything written to a pipe until its last writer has closed it, or an
// error once the deadline passes first.
std::optional<std::string> read_to_end(int fd, std::chrono::seconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::string text;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) return std::nullopt;
    char buffer[512];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return text;
    if (n < 0 && errno != EINTR) return std::nullopt;
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
  }
}

// The listener with no window on show: only "support" does anything, and it
// starts the desktop's handler, here a stand-in that writes its arguments to
// its standard input. That is the write end of a pipe, handed down to every
// handler started meanwhile, so the pipe ends exactly when the last of them
// has: a late second launch is seen as surely as the first.
TEST(Menu, ListenerActsOnExactIdentifiersOnly) {
  TempDir temp("velmora-menu");
  const auto& dir = temp.path();
  {
    std::ofstream script(dir / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$*\" >&0\n";
  }
  std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
  std::string path = dir.string() + ":" + (getenv("PATH") ? getenv("PATH") : "");
  setenv("PATH", path.c_str(), 1);

  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(std::make_unique<ShellPlugin>(open_external_url));
  App app(AppContext{}, PathService("health.velmora.test", dir / "velmora"), std::move(plugins), nullptr);

  int launches[2];
  ASSERT_EQ(::pipe2(launches, O_CLOEXEC), 0);
  const int own_input = ::dup(0);
  ASSERT_GE(own_input, 0);
  ASSERT_EQ(::dup2(launches[1], 0), 0);  // not close-on-exec: handlers inherit it
  ::close(launches[1]);

  testing::internal::CaptureStderr();
  // Near misses do nothing; print and reload with no main window do nothing.
  using namespace std::string_view_literals;
  for (std::string_view id : {"Print"sv, "print "sv, " print"sv, "prin"sv, "Support"sv, "support\n"sv, "support\0"sv,
                              ""sv, "quit"sv, "print"sv, "reload"sv, "support"sv})
    handle_menu_event(app, id);
  // Every handler is started by now; from here on only they hold the pipe.
  ::dup2(own_input, 0);
  ::close(own_input);
  auto opened = read_to_end(launches[0], std::chrono::seconds(60));
  ::close(launches[0]);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(opened) << "the launched handlers did not finish within 60 s";
  EXPECT_EQ(*opened, std::string(build_config::support_url) + "\n") << "exactly one launch, of the support page";
}

}  // namespace
}  // namespace velmora
