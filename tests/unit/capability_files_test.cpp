// Faults in the capability files and the access profile stop the build with
// a message that names the file and what is wrong, instead of producing a
// catalog or table that differs silently.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "access_profile.h"
#include "catalog_source.h"

namespace velmora::manifest {
namespace {

namespace fs = std::filesystem;

// Fixture giving each test its own directory, made by mkdtemp in SetUp and removed with all its
// contents in TearDown; write() builds every catalog or profile the test loads inside it.
class CapabilityFiles : public ::testing::Test {
 protected:
  // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable buffer: the
  // std::string's own data(), which then holds the real name. ASSERT_TRUE ends the test before
  // dir_ is set if the directory cannot be made.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velmora-capabilities-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A fresh directory holding just `files`.
  fs::path write(const std::vector<std::pair<std::string, std::string>>& files) {
    // Removing "case" first means each call yields a directory holding exactly `files`, so one
    // looped case's files never reach the next case's catalog load.
    fs::remove_all(dir_ / "case");
    fs::create_directories(dir_ / "case");
    // Each ofstream is a temporary destroyed at the end of its statement, which flushes and closes
    // the file before load_catalog reads it.
    for (const auto& [name, content] : files) std::ofstream(dir_ / "case" / name) << content;
    return dir_ / "case";
  }

  fs::path dir_;
};

// The commands "get_item" and "set" each yield an allow- and a deny- rule, with the underscore
// turned into a hyphen. The spelled-out "allow-set" takes the place of its constructed twin, and
// "empty" is kept beside them, giving five rules in all.
TEST_F(CapabilityFiles, ConstructsRulesAndLetsSpelledOutRulesReplaceThem) {
  // "default" names "allow-get-item", which exists only as a constructed rule, and group "both"
  // names a member in the "key:name" form.
  auto catalog = load_catalog(write({{"demo.json", R"({
    "key": "demo",
    "commands": ["get_item", "set"],
    "rules": {"allow-set": {"allowed_commands": ["set", "get_item"]}, "empty": {}},
    "groups": {"both": ["allow-set", "demo:default"]},
    "default": ["allow-get-item"]
  })"}}));
  ASSERT_TRUE(catalog) << catalog.error().message;
  const PluginPermissions& demo = catalog->at("demo");
  std::vector<std::string> names;
  // Names are gathered in the permissions container's iteration order, which the expected list
  // shows to be sorted.
  for (const auto& [name, rule] : demo.permissions) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"allow-get-item", "allow-set", "deny-get-item", "deny-set", "empty"}));
  // Had the constructed rule been kept, this list would hold only "set"; the file's own list, in
  // the file's order, wins.
  EXPECT_EQ(demo.permissions.at("allow-set").allowed_commands, (std::vector<std::string>{"set", "get_item"}));
  EXPECT_EQ(demo.permissions.at("deny-get-item").denied_commands, std::vector<std::string>{"get_item"});
  // A rule given as {} has no scope_allow.
  EXPECT_FALSE(demo.permissions.at("empty").scope_allow);
  // A group written as a bare list reads with an empty description.
  EXPECT_EQ(demo.groups.at("both").description, "");
}

// Each case is the whole content of a directory and a fragment the error message must contain.
// Matching a fragment rather than the whole message lets a case pin only the part it is about,
// such as the file name in "demo.json: ".
TEST_F(CapabilityFiles, FaultsAreReportedWithTheirPlace) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    const char* error;
  };
  const Case cases[] = {
      {"unknown key", {{"demo.json", R"({"key": "demo", "comands": ["a"]})"}}, "unknown key \"comands\""},
      {"not JSON", {{"demo.json", R"({"key": "demo",)"}}, "demo.json: "},
      {"file named after another key", {{"demo.json", R"({"key": "other"})"}}, "belongs in other.json"},
      {"member naming nothing",
       {{"demo.json", R"({"key": "demo", "commands": ["a"], "default": ["allow-b"]})"}},
       "names \"allow-b\", which is no rule or group of \"demo\""},
      {"member naming a missing entry",
       {{"demo.json", R"({"key": "demo", "default": ["nope:default"]})"}},
       "no rule or group of \"nope\""},
      {"rule and group of one name",
       {{"demo.json", R"({"key": "demo", "commands": ["a"], "groups": {"allow-a": ["deny-a"]}})"}},
       "names both a rule and a group"},
      {"command name with an upper-case letter",
       {{"demo.json", R"({"key": "demo", "commands": ["getItem"]})"}},
       "\"getItem\" is not a valid name"},
      {"commands not a list", {{"demo.json", R"({"key": "demo", "commands": "a"})"}}, "commands is not a list"},
      {"variables for a directory group that is not listed",
       {{"demo.json", R"({"key": "demo", "directory_groups": ["home"], "directory_variables": {"hom": ["$H"]}})"}},
       "names \"hom\", which is no directory group"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // write() clears the previous case's directory, so each load sees only this case's files.
    auto catalog = load_catalog(write(c.files));
    ASSERT_FALSE(catalog);
    EXPECT_NE(catalog.error().message.find(c.error), std::string::npos) << catalog.error().message;
  }
}

// Each case pairs one profile.json content with the fragment its error must contain.
TEST_F(CapabilityFiles, ProfileFaultsAreReported) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"identifier": "p", "windows": ["main"], "webviews": [], "local_content": true, "remote_urls": []})",
       "\"permissions\" is missing"},
      {R"({"identifier": "p", "windows": ["main"], "webviews": [], "local_content": false, "remote_urls": [],
           "permissions": []})",
       "admits neither local content nor any remote URL"},
      {R"({"identifier": "p", "windows": [], "webviews": [], "local_content": true, "remote_urls": [],
           "permissions": []})",
       "names no window and no web view"},
  };
  for (const auto& [content, error] : cases) {
    // write() returns the directory, and load_profile is given the file inside it.
    auto profile = load_profile(write({{"profile.json", content}}) / "profile.json");
    ASSERT_FALSE(profile) << content;
    EXPECT_NE(profile.error().message.find(error), std::string::npos) << profile.error().message;
  }
}

}  // namespace
}  // namespace velmora::manifest
