// Which paths a page may touch: what the user picked or dropped, after
// resolving "..", and symbolic links, combined with the table's scope lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "plugin_host.h"
#include "temp_dir.h"
#include "plugins/fs/fs_plugin.h"
#include "plugins/fs/table_scope.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using testing_support::PluginHost;

// A scratch tree, and HOME pointing at it so directory variables land there.
class FsScope : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto dir : {"folder/a/b", "folderx", "outside", "dropped/inner", "home/letters/sub"})
      fs::create_directories(root / dir);
    for (auto file : {"picked.txt", "sibling.txt", "folder/a/b/deep.txt", "folder/a/inside.txt", "folderx/f.txt",
                      "outside/secret.txt", "dropped/inner/x.txt", "dropped-file.txt", "home/letters/a.txt",
                      "home/letters/private.txt", "home/letters/sub/b.txt"})
      std::ofstream(root / file) << "text of " << file;
    fs::create_directory_symlink(root / "outside", root / "folder/link_out");
    fs::create_symlink(root / "folder/a/inside.txt", root / "folder/link_in.txt");
    for (auto var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) ::unsetenv(var);
    old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", (root / "home").c_str(), 1);
  }
  void TearDown() override { ::setenv("HOME", old_home.c_str(), 1); }

  // "ok", or the error text.
  std::string exists(PluginHost& host, const std::string& path) {
    auto a = host.call("fs", "exists", {{"path", path}});
    return a.ok ? "ok" : a.body;
  }

  TempDir scratch{"velmora-scope"};
  fs::path root = fs::canonical(scratch.path());  // compared with resolved paths
  std::string old_home;
};

TEST_F(FsScope, PickedAndDroppedPathsAfterResolving) {
  PluginHost host;
  auto& plugin = host.add(std::make_unique<FsPlugin>());
  plugin.scope().allow(root / "picked.txt", false);
  plugin.scope().allow(root / "folder", true);
  host.drop({root / "dropped", root / "dropped-file.txt"});

  struct Case {
    std::string path;
    bool allowed;
  } cases[] = {
      {"picked.txt", true},
      {"sibling.txt", false},
      {"folder", true},
      {"folder/", true},
      {"folder/a/b/deep.txt", true},
      {"folder/a/../a/b/./deep.txt", true},
      {"folder/../sibling.txt", false},
      {"folder/a/b/../../../picked.txt", true},  // ".." lands on the picked file itself
      {"folder/link_out/secret.txt", false},     // a link inside the folder leading out of it
      {"folder/link_in.txt", true},              // a link that stays inside
      {"folderx/f.txt", false},                  // shares the folder's name as a prefix only
      {"folder/not-yet/new.txt", true},          // does not exist yet, but would be inside
      {"folder/not-yet/", true},
      {"folder/not-yet/../../sibling.txt", false},
      {"dropped/inner/x.txt", true},             // a dropped folder brings everything below it
      {"dropped-file.txt", true},
      {"dropped-file.txt/../sibling.txt", false},
  };
  for (const auto& c : cases) {
    auto path = (root / c.path).string();
    EXPECT_EQ(exists(host, path), c.allowed ? "ok" : "forbidden path: " + path) << c.path;
  }
  for (std::string path : {"/proc/self/environ", "/etc/passwd", "relative/picked.txt", ""})
    EXPECT_EQ(exists(host, path), "forbidden path: " + path) << path;
}

TEST_F(FsScope, PathsRelativeToADirectoryVariable) {
  PluginHost host;
  auto& plugin = host.add(std::make_unique<FsPlugin>());
  plugin.scope().allow(root / "home/letters", true);
  auto read = [&](Json args) { return host.call("fs", "read_text_file", std::move(args)); };

  EXPECT_EQ(read({{"path", "letters/a.txt"}, {"options", {{"baseDir", "$HOME"}}}}).json(), "text of home/letters/a.txt");
  EXPECT_EQ(read({{"path", "$HOME/letters/a.txt"}}).json(), "text of home/letters/a.txt");
  // The refusal names the path the base directory made of it.
  EXPECT_EQ(read({{"path", "../picked.txt"}, {"options", {{"baseDir", "$HOME"}}}}).body,
            "forbidden path: " + (root / "home/../picked.txt").string());
  EXPECT_EQ(read({{"path", "a.txt"}, {"options", {{"baseDir", "$LOG"}}}}).body,
            "invalid args for command: unknown baseDir $LOG");
  EXPECT_EQ(read({{"path", "a.txt"}, {"options", {{"base", "$HOME"}}}}).body,
            "invalid args for command: unknown key base");
}

TEST_F(FsScope, TableListsJoinTheRunTimeScope) {
  PluginHost host;
  auto& table = const_cast<PermissionTable&>(host.context().access_control.table);
  // The shipped table carries an "fs" entry with two empty lists.
  ASSERT_TRUE(table.global_scopes.contains("fs"));
  EXPECT_EQ(table.global_scopes.at("fs"), ScopeLists{});
  table.global_scopes["fs"] = ScopeLists{{Json{{"path", "$HOME/letters/*"}}}, {Json{{"path", "$HOME/**/private*"}}}};
  // Lists named by a grant's scope id join too.
  table.command_scopes[7] = ScopeLists{{Json("$HOME/letters/sub/**")}, {}};
  for (auto& grant : table.allowed.at("plugin:fs|exists")) grant.scope_id = 7;
  auto& plugin = host.add(std::make_unique<FsPlugin>());
  plugin.scope().allow(root / "home/letters/private.txt", false);

  struct Case {
    std::string command, path;
    bool allowed;
  } cases[] = {
      {"exists", "home/letters/a.txt", true},         // global "*": one level
      {"exists", "home/letters/sub/b.txt", true},     // the grant's "**"
      {"read_text_file", "home/letters/sub/b.txt", false},  // its grants carry no scope id
      {"exists", "home/letters/private.txt", false},  // a denial beats the user's pick
      {"exists", "picked.txt", false},
  };
  for (const auto& c : cases) {
    auto path = (root / c.path).string();
    auto a = host.call("fs", c.command, {{"path", path}});
    EXPECT_EQ(a.ok ? "ok" : a.body, c.allowed ? "ok" : "forbidden path: " + path) << c.command << " " << c.path;
  }
}

TEST_F(FsScope, PathPatterns) {
  PathService paths("health.velmora.desktop", "/opt/velmora/bin/velmora");
  struct Case {
    Json item;
    std::string path;
    bool matches;
  } cases[] = {
      {Json{{"path", "$HOME"}}, "home", true},
      {Json{{"path", "$HOME"}}, "home/letters", false},
      {Json{{"path", "$HOME/*"}}, "home/letters", true},
      {Json{{"path", "$HOME/*"}}, "home/letters/a.txt", false},
      {Json{{"path", "$HOME/**"}}, "home/letters/sub/b.txt", true},
      {Json{{"path", "$HOME/**"}}, "home", true},
      {Json{{"path", "$HOME/letters/*.txt"}}, "home/letters/a.txt", true},
      {Json{{"path", "$HOME/letters/*.txt"}}, "home/letters/sub", false},
      {Json{{"path", "$APPDATA/**"}}, "home/.local/share/health.velmora.desktop/x", true},
      {Json{{"path", "$LOG/**"}}, "home/x", false},  // no directory for $LOG: a literal that names nothing
      {Json{{"other", "$HOME"}}, "home", false},
      {Json(42), "home", false},
  };
  for (const auto& c : cases) {
    auto pattern = PathPattern::from_item(c.item, paths);
    bool matched = pattern && pattern->matches(resolve_for_scope(root / c.path));
    EXPECT_EQ(matched, c.matches) << c.item.dump() << " vs " << c.path;
  }
}

}  // namespace
}  // namespace velmora
