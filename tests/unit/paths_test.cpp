// Per-user directories follow the XDG conventions under the identifier.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/paths.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;

// Fixture that gives each test a private HOME. SetUp saves and unsets six variables, so every
// default path comes from HOME alone unless a test sets one again. TearDown puts back only the
// values that had existed.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps concurrent test processes from sharing one home.
    home_ = fs::temp_directory_path() / ("velmora-paths-" + std::to_string(::getpid()));
    fs::create_directories(home_ / ".config");
    for (auto var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
      // Only variables that were set get saved; the others stay unset when the test ends.
      if (const char* v = std::getenv(var)) saved_.emplace_back(var, v);
      ::unsetenv(var);
    }
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    for (auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
    // Removes the whole temporary home, including files a test has written, such as
    // user-dirs.dirs.
    fs::remove_all(home_);
  }
  fs::path home_;
  // Pairs of variable name and prior value, filled in SetUp and replayed in TearDown.
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(PathsTest, DefaultsUnderHomeAndTheIdentifier) {
  // The resource folder comes from the executable path: "/opt/velmora/bin/velmora" goes up past
  // "bin" to "/opt/velmora", and "Resources" is added.
  PathService p("health.velmora.desktop", "/opt/velmora/bin/velmora");
  struct Case {
    BaseDirectory dir;
    fs::path expected;
  } cases[] = {
      {BaseDirectory::app_config, home_ / ".config/health.velmora.desktop"},
      {BaseDirectory::app_data, home_ / ".local/share/health.velmora.desktop"},
      {BaseDirectory::app_local_data, home_ / ".local/share/health.velmora.desktop"},
      {BaseDirectory::app_cache, home_ / ".cache/health.velmora.desktop"},
      {BaseDirectory::app_log, home_ / ".local/share/health.velmora.desktop/logs"},
      {BaseDirectory::config, home_ / ".config"},
      {BaseDirectory::home, home_},
      {BaseDirectory::temp, "/tmp"},
      {BaseDirectory::resource, "/opt/velmora/Resources"},
  };
  // ASSERT stops at the first directory that cannot be resolved and prints its enum value along
  // with the error.
  for (const auto& c : cases) {
    auto got = p.resolve(c.dir);
    ASSERT_TRUE(got) << static_cast<int>(c.dir) << ": " << got.error().message;
    EXPECT_EQ(*got, c.expected);
  }
  // Not every directory has a fallback: without XDG_RUNTIME_DIR this one fails instead of
  // inventing a path.
  EXPECT_FALSE(p.resolve(BaseDirectory::runtime)) << "no XDG_RUNTIME_DIR, no guess";
  // The engine's own data sits beside the folder that pages name files in.
  EXPECT_EQ(p.webview_data_directory(), home_ / ".local/share/health.velmora.desktop-webview");
}

TEST_F(PathsTest, XdgVariablesAndUserDirectories) {
  ::setenv("XDG_CONFIG_HOME", (home_ / "cfg").c_str(), 1);
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);  // not absolute: the default applies
  fs::create_directories(home_ / "cfg");
  // Written where XDG_CONFIG_HOME now points: a "$HOME" prefix is expanded, while an absolute
  // value is taken as written.
  std::ofstream(home_ / "cfg/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                 "XDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n"
                                                 "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n";
  PathService p("id", "/x/bin/velmora");
  EXPECT_EQ(*p.resolve(BaseDirectory::app_config), home_ / "cfg/id");
  EXPECT_EQ(*p.resolve(BaseDirectory::app_data), home_ / ".local/share/id");
  // "$HOME/Telechargements" expands against the fixture's HOME.
  EXPECT_EQ(*p.resolve(BaseDirectory::download), home_ / "Telechargements");
  EXPECT_EQ(*p.resolve(BaseDirectory::document), "/srv/docs");
  // Desktop is not listed in the file, yet it falls back to HOME/Desktop.
  EXPECT_EQ(*p.resolve(BaseDirectory::desktop), home_ / "Desktop");
  // Video is not listed either, but unlike Desktop it has no fallback here and fails.
  EXPECT_FALSE(p.resolve(BaseDirectory::video));
}

// Only exact, upper-case names that begin with "$" are recognized; "$LOG" is not one of them.
TEST(DirectoryVariables, KnownAndUnknown) {
  EXPECT_EQ(directory_variable("$APPDATA"), BaseDirectory::app_data);
  EXPECT_EQ(directory_variable("$RESOURCE"), BaseDirectory::resource);
  EXPECT_EQ(directory_variable("$LOG"), std::nullopt);
  EXPECT_EQ(directory_variable("$appdata"), std::nullopt);
  EXPECT_EQ(directory_variable("APPDATA"), std::nullopt);
}

}  // namespace
}  // namespace velmora
