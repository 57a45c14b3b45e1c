// Path arithmetic and the "path" family's handlers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "families/families_internal.h"
#include "families/posix_path.h"
#include "headless_runtime.h"
#include "temp_dir.h"

namespace velmora {
namespace {

using testing_support::PluginHost;
using testing_support::invoke;

// One row per input path, holding the expected result of each of the five single-path operations.
struct Case {
  std::string in;
  std::string normalize, dirname, basename, extname;
  bool absolute;
};

// Operations without a trailing slash in their output trim it first. dirname does not collapse
// doubled slashes: "/a//b///c/" loses its trailing slash and last part, which leaves "/a//b".
// normalize drops ".." at the root ("/a/../.." gives "/") but keeps it on relative paths
// ("../.."), and it preserves a trailing slash ("a/../" gives "./"). extname ignores a leading dot
// (".profile" gives ""), yet keeps a lone final dot ("notes." gives ".").
TEST(PosixPath, TableOfSinglePathOperations) {
  const Case cases[] = {
      // in                   normalize        dirname     basename      extname  absolute
      {"", ".", ".", "", "", false},
      {"/", "/", "/", "", "", true},
      {"//", "/", "/", "", "", true},
      {".", ".", ".", ".", "", false},
      {"..", "..", ".", "..", "", false},
      {"../..", "../..", "..", "..", "", false},
      {"/..", "/", "/", "..", "", true},
      {"/a/../..", "/", "/a/..", "..", "", true},
      {"a/..", ".", "a", "..", "", false},
      {"a/../", "./", "a", "..", "", false},
      {"../a/b/../c", "../a/c", "../a/b/..", "c", "", false},
      {"/a//b///c/", "/a/b/c/", "/a//b", "c", "", true},
      {"a/b/", "a/b/", "a", "b", "", false},
      {"letters/2024/brief.pdf", "letters/2024/brief.pdf", "letters/2024", "brief.pdf", ".pdf", false},
      {"/home/u/archive.tar.gz", "/home/u/archive.tar.gz", "/home/u", "archive.tar.gz", ".gz", true},
      {"notes.", "notes.", ".", "notes.", ".", false},
      {".profile", ".profile", ".", ".profile", "", false},
      {"..hidden.md", "..hidden.md", ".", "..hidden.md", ".md", false},
      {"a.d/b", "a.d/b", "a.d", "b", "", false},
      {"./x/./y/.", "x/y", "./x/./y", ".", "", false},
  };
  for (const auto& c : cases) {
    // Labels every failing expectation in this iteration with the input path, since the five
    // checks share one row.
    SCOPED_TRACE("path \"" + c.in + "\"");
    EXPECT_EQ(posix_path::normalize(c.in), c.normalize);
    EXPECT_EQ(posix_path::dirname(c.in), c.dirname);
    EXPECT_EQ(posix_path::basename(c.in), c.basename);
    EXPECT_EQ(posix_path::extname(c.in), c.extname);
    EXPECT_EQ(posix_path::is_absolute(c.in), c.absolute);
  }
}

TEST(PosixPath, JoinResolveAndBasenameWithExtension) {
  using V = std::vector<std::string>;
  // No parts at all joins to the current directory ".", exactly like a list of empty parts.
  EXPECT_EQ(posix_path::join({}), ".");
  EXPECT_EQ(posix_path::join(V{"", ""}), ".");
  // Parts are concatenated with "/" and then normalized: "/a/b/../c" gives "/a/c".
  EXPECT_EQ(posix_path::join(V{"/a", "b/", "../c"}), "/a/c");
  EXPECT_EQ(posix_path::join(V{"a", "/b"}), "a/b");  // a later absolute part does not restart
  // The trailing slash of the last part survives, because join ends in normalize.
  EXPECT_EQ(posix_path::join(V{"a/", "b/"}), "a/b/");
  EXPECT_EQ(posix_path::join(V{"..", "..", "x"}), "../../x");

  // With no parts, resolve answers with the working directory it is given.
  EXPECT_EQ(posix_path::resolve({}, "/work"), "/work");
  EXPECT_EQ(posix_path::resolve(V{"a", "b/"}, "/work"), "/work/a/b");
  EXPECT_EQ(posix_path::resolve(V{"/x", "y", "/z", "w"}, "/work"), "/z/w");  // the last absolute part wins
  // Climbing above the root stops there: "/work/a" followed by four ".." parts gives "/".
  EXPECT_EQ(posix_path::resolve(V{"../../../.."}, "/work/a"), "/");
  // Empty parts are skipped, so only the working directory remains.
  EXPECT_EQ(posix_path::resolve(V{"", ""}, "/work"), "/work");

  // The suffix is removed only after the final component has been taken.
  EXPECT_EQ(posix_path::basename("/a/letter.pdf", ".pdf"), "letter");
  // A trailing slash is dropped before the suffix is matched, so "letter.pdf/" still loses ".pdf".
  EXPECT_EQ(posix_path::basename("/a/letter.pdf/", ".pdf"), "letter");
  EXPECT_EQ(posix_path::basename(".pdf", ".pdf"), ".pdf");  // nothing would be left
  // A suffix that does not match leaves the name whole.
  EXPECT_EQ(posix_path::basename("letter.pdf", ".txt"), "letter.pdf");
}

// Fixture that points HOME and two XDG variables into a fresh temporary folder and leaves the
// cache variable unset, so the cache falls back to the HOME default.
class PathFamily : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = temp_.path().string();
    // setenv overwrites any value the variable had and copies the string, so the loop's
    // temporaries may go away afterwards.
    for (auto [k, v] : {std::pair{"HOME", home_}, {"XDG_DATA_HOME", home_ + "/data"},
                        {"XDG_CONFIG_HOME", home_ + "/config"}})
      setenv(k, v.c_str(), 1);
    // Left unset, so "appCache" below must land under HOME/.cache.
    unsetenv("XDG_CACHE_HOME");
  }
  // Declared first, so its folder exists by the time SetUp reads temp_.path().
  TempDir temp_{"velmora-path-home"};
  std::string home_;
  PluginHost runtime_;
  // Built when the fixture is constructed, before SetUp changes the environment, so the
  // expectations below only hold if directories are read when a command runs.
  CommandSet set_ = path_family(runtime_);
};

TEST_F(PathFamily, ResolvesNamedDirectoriesAndJoinsAPathOntoThem) {
  // The data directory is XDG_DATA_HOME followed by the identifier.
  EXPECT_EQ(invoke(set_, "resolve_directory", {{"directory", "appData"}}).value,
            home_ + "/data/health.velmora.desktop");
  // With XDG_CACHE_HOME unset, the cache falls back to HOME/.cache plus the identifier.
  EXPECT_EQ(invoke(set_, "resolve_directory", {{"directory", "appCache"}}).value,
            home_ + "/.cache/health.velmora.desktop");
  // The extra path is joined on and normalized: "db/../letters.db" reduces to "letters.db".
  EXPECT_EQ(invoke(set_, "resolve_directory", {{"directory", "appConfig"}, {"path", "db/../letters.db"}}).value,
            home_ + "/config/health.velmora.desktop/letters.db");
  // The resource folder does not depend on HOME; it is fixed by where the host places the
  // executable.
  EXPECT_EQ(invoke(set_, "resolve_directory", {{"directory", "resource"}}).value, "/opt/velmora/Resources");
  EXPECT_EQ(invoke(set_, "resolve_directory", {{"directory", "home"}}).value, home_);
}

TEST_F(PathFamily, RejectsBadArgumentsWithATextThePageCanShow) {
  struct Bad {
    std::string command;
    Json args;
    std::string error;
  };
  // A null "path" is reported as a missing key, not as a wrong type. Directory names are
  // case-sensitive ("AppData" is refused), and an unknown name gets its own text without the
  // "invalid args" prefix.
  const Bad cases[] = {
      {"resolve_directory", Json::object(), "invalid args for command: missing required key directory"},
      {"resolve_directory", {{"directory", "AppData"}}, "unknown directory: AppData"},
      {"resolve_directory", {{"directory", 14}}, "invalid args for command: directory must be a string"},
      {"resolve_directory", {{"directory", "appData"}, {"path", 1}}, "invalid args for command: path must be a string"},
      {"join", Json::object(), "invalid args for command: missing required key paths"},
      {"join", {{"paths", "a/b"}}, "invalid args for command: paths must be an array of strings"},
      {"resolve", {{"paths", {"a", 2}}}, "invalid args for command: paths must be an array of strings"},
      {"normalize", Json::object(), "invalid args for command: missing required key path"},
      {"dirname", {{"path", nullptr}}, "invalid args for command: missing required key path"},
      {"basename", {{"path", "a"}, {"ext", false}}, "invalid args for command: ext must be a string"},
      {"extname", {{"path", {"a"}}}, "invalid args for command: path must be a string"},
      {"is_absolute", Json::object(), "invalid args for command: missing required key path"},
  };
  for (const auto& c : cases) {
    // The dumped arguments identify the case, since several cases share a command.
    SCOPED_TRACE(c.command + " " + c.args.dump());
    auto answer = invoke(set_, c.command, c.args);
    // The failure flag is checked on its own, so a successful answer whose text happens to match
    // still fails.
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), c.error);
  }
}

TEST_F(PathFamily, HandlersAnswerWithThePathArithmetic) {
  // "/letters/2024/../2025/a.pdf" normalizes to "/letters/2025/a.pdf".
  EXPECT_EQ(invoke(set_, "join", {{"paths", {"/letters", "2024", "../2025/a.pdf"}}}).value, "/letters/2025/a.pdf");
  // The first part is absolute, so the working directory plays no role, and "x/.." cancels out.
  EXPECT_EQ(invoke(set_, "resolve", {{"paths", {"/letters", "x/.."}}}).value, "/letters");
  EXPECT_EQ(invoke(set_, "normalize", {{"path", "a//b/../c"}}).value, "a/c");
  EXPECT_EQ(invoke(set_, "dirname", {{"path", "/a/b.pdf"}}).value, "/a");
  EXPECT_EQ(invoke(set_, "basename", {{"path", "/a/b.pdf"}, {"ext", ".pdf"}}).value, "b");
  EXPECT_EQ(invoke(set_, "extname", {{"path", "/a/b.pdf"}}).value, ".pdf");
  // The answer is the JSON boolean false, not a string.
  EXPECT_EQ(invoke(set_, "is_absolute", {{"path", "a/b"}}).value, false);
}

}  // namespace
}  // namespace velmora
