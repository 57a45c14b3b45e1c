// Which paths a page may touch: what the user picked or dropped, after
// resolving "..", and symbolic links, combined with the table's scope lists;
// and that what a command then opens is what was admitted.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "families/families_internal.h"
#include "headless_runtime.h"
#include "plugins/fs/admitted_open.h"
#include "plugins/fs/fs_plugin.h"
#include "core/table_scope.h"
#include "temp_dir.h"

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

  // A one-colour PNG of the given size.
  void write_png(const fs::path& path, int width) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, 1);
    gdk_pixbuf_fill(pixbuf, 0x336699ff);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
  }

  std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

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
  host.add(fs_plugin());
  host.granted_paths().grant(root / "picked.txt", false);
  host.granted_paths().grant(root / "folder", true);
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

// Every command that takes a path checks it: one path inside the picked
// folder works, and each way out of it (a path outside, a ".." escape, a
// link inside that leads out) is refused and touches nothing out there.
TEST_F(FsScope, EveryPathCommandChecksTheScope) {
  PluginHost host;
  host.add(fs_plugin());
  CommandSet image = image_family(host);
  host.granted_paths().grant(root / "folder", true);
  write_png(root / "folder/a/pic.png", 1);
  write_png(root / "outside/pic.png", 1);
  const auto outside_before = names_in(root / "outside");

  struct Row {
    std::string command;
    std::string inside;        // below the picked folder
    std::string outside_leaf;  // below the outside folder
  } rows[] = {
      {"exists", "a/inside.txt", "secret.txt"},
      {"read_file", "a/inside.txt", "secret.txt"},
      {"read_text_file", "a/inside.txt", "secret.txt"},
      {"read_text_file_lines", "a/inside.txt", "secret.txt"},
      {"read_dir", "a", ""},
      {"mkdir", "made", "made"},
      {"open", "a/inside.txt", "secret.txt"},
      {"create", "made.txt", "made.txt"},
      {"from_path", "a/pic.png", "pic.png"},
  };
  auto call = [&](const std::string& command, const fs::path& path) -> std::pair<bool, std::string> {
    Json args{{"path", path.string()}};
    if (command == "from_path") {
      auto a = testing_support::invoke(image, command, args);
      return {a.ok, a.body};
    }
    auto a = host.call("fs", command, args);
    return {a.ok, a.body};
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    auto [ok, body] = call(row.command, root / "folder" / row.inside);
    EXPECT_TRUE(ok) << body;
    for (const auto& escape : {root / "outside" / row.outside_leaf, root / "folder/../outside" / row.outside_leaf,
                               root / "folder/link_out" / row.outside_leaf}) {
      auto [escaped, why] = call(row.command, escape);
      EXPECT_FALSE(escaped) << escape;
      EXPECT_EQ(why, "forbidden path: " + escape.string());
    }
  }
  EXPECT_TRUE(fs::is_directory(root / "folder/made"));
  EXPECT_TRUE(fs::is_regular_file(root / "folder/made.txt"));
  EXPECT_EQ(names_in(root / "outside"), outside_before);
}

// The open that follows a check: one component at a time from "/", through
// no link at all.
TEST_F(FsScope, AdmittedPathsOpenWithoutFollowingLinks) {
  struct Case {
    std::string path;  // below root, unless it is relative
    int flags;
    std::string error;  // empty: opens
  } cases[] = {
      {"folder/a/inside.txt", O_RDONLY, ""},
      {"folder/a", O_RDONLY | O_DIRECTORY, ""},
      {"folder/a/", O_PATH, ""},
      {"folder/link_in.txt", O_RDONLY, "Too many levels of symbolic links"},        // a link at the end
      {"folder/link_in.txt", O_PATH, "Too many levels of symbolic links"},          // O_PATH would open the link
      {"folder/link_out/secret.txt", O_RDONLY, "Too many levels of symbolic links"},  // a link on the way
      {"folder/missing.txt", O_RDONLY, "No such file or directory"},
      {"folder/a/inside.txt/", O_RDONLY, "Not a directory"},
      {"folder/a/../a/inside.txt", O_RDONLY, "Invalid argument"},  // never in a resolved path
      {"folder/link_out/new.txt", O_WRONLY | O_CREAT, "Too many levels of symbolic links"},
      {"folder/new.txt", O_WRONLY | O_CREAT | O_EXCL, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto fd = open_admitted(root / c.path, c.flags);
    EXPECT_EQ(fd ? std::string() : fd.error().message, c.error);
  }
  EXPECT_EQ(open_admitted("folder/a/inside.txt", O_RDONLY).error().message, "Invalid argument");
  EXPECT_TRUE(fs::is_regular_file(root / "folder/new.txt"));
  EXPECT_FALSE(fs::exists(root / "outside/new.txt"));

  struct Dir {
    std::string path;
    bool parents;
    std::string error;
  } dirs[] = {
      {"folder/x/y", false, "No such file or directory"},
      {"folder/x/y", true, ""},
      {"folder/x/y", true, ""},  // already there
      {"folder/x/y", false, "File exists"},
      {"folder/a/inside.txt", true, "File exists"},
      {"folder/a/inside.txt/sub", true, "Not a directory"},
      {"folder/link_out/made/deeper", true, "Too many levels of symbolic links"},
  };
  for (const auto& d : dirs) {
    SCOPED_TRACE(d.path + (d.parents ? " with parents" : ""));
    auto made = make_admitted_directory(root / d.path, d.parents);
    EXPECT_EQ(made ? std::string() : made.error().message, d.error);
  }
  EXPECT_TRUE(fs::is_directory(root / "folder/x/y"));
  EXPECT_EQ(names_in(root / "outside"), std::vector<std::string>{"secret.txt"});
}

// Another process keeps swapping a folder inside the picked one with a link
// to an outside folder, while the page reads and writes through it. Each
// call may fail, but none may reach the outside folder.
TEST_F(FsScope, ALinkSwappedInAfterTheCheckLeadsNowhere) {
  PluginHost host;
  host.add(fs_plugin());
  CommandSet image = image_family(host);
  host.granted_paths().grant(root / "folder", true);
  fs::create_directories(root / "folder/race");
  std::ofstream(root / "folder/race/file.txt") << "inside";
  std::ofstream(root / "outside/file.txt") << "outside";
  write_png(root / "folder/race/pic.png", 1);
  write_png(root / "outside/pic.png", 2);
  fs::create_directory_symlink(root / "outside", root / "folder/swap");
  const auto outside_before = names_in(root / "outside");

  std::atomic<bool> stop = false;
  std::atomic<long> swaps = 0;
  std::thread swapper([&] {
    auto race = (root / "folder/race").string(), swap = (root / "folder/swap").string();
    while (!stop)
      if (::renameat2(AT_FDCWD, race.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
  });

  const std::string file = (root / "folder/race/file.txt").string();
  int inside_reads = 0;
  for (int i = 0; i < 1500; ++i) {
    SCOPED_TRACE(i);
    auto text = host.call("fs", "read_text_file", {{"path", file}});
    if (text.ok) {
      EXPECT_EQ(text.json(), "inside");
      ++inside_reads;
    }
    auto bytes = host.call("fs", "read_file", {{"path", file}});
    if (bytes.ok) { EXPECT_EQ(bytes.body, "inside"); }
    auto lines = host.call("fs", "read_text_file_lines", {{"path", file}});
    if (lines.ok) {
      auto next = host.call("fs", "read_text_file_lines_next", {{"rid", lines.json()}});
      if (next.ok) { EXPECT_EQ(next.json()["lines"], Json::array({"inside"})); }
    }
    auto listing = host.call("fs", "read_dir", {{"path", (root / "folder/race").string()}});
    if (listing.ok) { EXPECT_EQ(listing.body.find("secret.txt"), std::string::npos); }
    auto pic = testing_support::invoke(image, "from_path", {{"path", (root / "folder/race/pic.png").string()}});
    if (pic.ok) { EXPECT_EQ(testing_support::invoke(image, "size", {{"rid", pic.value}}).value["width"], 1); }
    host.call("fs", "create", {{"path", (root / "folder/race/new.txt").string()}});
    host.call("fs", "mkdir", {{"path", (root / "folder/race/made").string()}, {"options", {{"recursive", true}}}});
    if (HasFailure()) break;
  }
  stop = true;
  swapper.join();
  EXPECT_GT(swaps, 0);
  EXPECT_GT(inside_reads, 0);
  EXPECT_EQ(names_in(root / "outside"), outside_before) << "nothing was created outside";
}

TEST_F(FsScope, PathsRelativeToADirectoryVariable) {
  PluginHost host;
  host.add(fs_plugin());
  host.granted_paths().grant(root / "home/letters", true);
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
  host.add(fs_plugin());
  host.granted_paths().grant(root / "home/letters/private.txt", false);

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
