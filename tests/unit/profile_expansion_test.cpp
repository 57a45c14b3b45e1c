// The expansion of the access profile through the catalog, run on the same
// data files and by the same code as the build.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "catalog_source.h"
#include "expand.h"
#include "permissions.h"
#include "unwrap.h"

namespace velmora::manifest {
namespace {

// The build passes the manifest source directory in as a macro, and the catalog and the profile
// are both read from under it.
const std::string source_dir = VELMORA_MANIFEST_SOURCE_DIR;

// The catalog is loaded once, on its first use, into a function-local static; every later call and
// every test gets that same object.
const PermissionCatalog& catalog() {
  static const PermissionCatalog loaded = unwrap(load_catalog(source_dir + "/capabilities"));
  return loaded;
}

const AccessProfile& profile() {
  static const AccessProfile loaded = unwrap(load_profile(source_dir + "/profile.json"));
  return loaded;
}

// Copies the real profile so that every field except the name list stays as loaded, then swaps in
// the given names. It returns the Result rather than unwrapping it, so the refusal tests can read
// the error message.
Result<ExpandedTable> expand_names(const PermissionCatalog& c, std::vector<std::string> names) {
  AccessProfile p = profile();
  p.permissions = std::move(names);
  return expand_profile(c, p);
}

// The shorthand for tests that expect success against the real catalog.
ExpandedTable expand_names(std::vector<std::string> names) {
  return unwrap(expand_names(catalog(), std::move(names)));
}

// The profile's names without the one at 1-based position `n`.
std::vector<std::string> without(std::size_t n) {
  auto names = profile().permissions;
  // Position n is 1-based, so without(3) erases index 2. A value of 0, or one past the profile's
  // size, is out of range.
  names.erase(names.begin() + static_cast<std::ptrdiff_t>(n - 1));
  return names;
}

TEST(ProfileExpansion, GivesExactlyTheTableTheProgramCarries) {
  // The cases below remove names by their position, so they depend on the profile holding exactly
  // these 16 names in this order.
  ASSERT_EQ(profile().permissions.size(), 16u);
  ExpandedTable expanded = expand_names(profile().permissions);
  auto built = build_permission_table("https://archive.velmora.test/*");
  ASSERT_TRUE(built) << built.error().message;

  std::map<std::string, std::uint32_t> built_pairs, expanded_pairs(expanded.grant_pairs.begin(),
                                                                   expanded.grant_pairs.end());
  // Each grant in the built table takes two entries, so half the entry count is the number of
  // pairs. For example, 4 entries give 2 pairs, which can then be compared with the counts in
  // grant_pairs.
  for (const auto& [key, grants] : built->allowed) built_pairs[key] = static_cast<std::uint32_t>(grants.size() / 2);
  // Both sides are std::map, so the comparison ignores the order in which each table lists its
  // keys.
  EXPECT_EQ(expanded_pairs, built_pairs);
  EXPECT_EQ(expanded.global_scopes, built->global_scopes);
}

TEST(ProfileExpansion, TheOrderOfTheNamesDoesNotMatter) {
  const ExpandedTable baseline = expand_names(profile().permissions);
  std::vector<std::vector<std::string>> orders;
  orders.emplace_back(profile().permissions.rbegin(), profile().permissions.rend());
  // Fixed seeds keep the shuffles the same on every run. With the reversed list, four orders are
  // checked against the profile's own order.
  for (unsigned seed : {1u, 2u, 3u}) {
    auto names = profile().permissions;
    std::shuffle(names.begin(), names.end(), std::mt19937(seed));
    orders.push_back(std::move(names));
  }
  for (const auto& names : orders) {
    ExpandedTable reordered = expand_names(names);
    EXPECT_EQ(reordered.grant_pairs, baseline.grant_pairs);
    EXPECT_EQ(reordered.global_scopes, baseline.global_scopes);
  }
}

// Builds a scope item: an object with a single "path" member.
Json path_item(const char* path) { return Json::object({{"path", path}}); }

TEST(ProfileExpansion, EachReachAddsOnePairAndRulesWithoutCommandsFeedGlobalScopes) {
  using Pairs = std::vector<std::pair<std::string, std::uint32_t>>;  // 0: the key is absent
  struct Case {
    const char* what;
    std::vector<std::string> names;
    Pairs pairs;
    // The total number of keys in grant_pairs. It catches grants that the case does not list.
    std::size_t key_count;
    NameMap<ScopeLists> global_scopes;
  };
  // An empty ScopeLists stands for a global scope entry that exists but holds no items.
  const ScopeLists empty;
  const Case cases[] = {
      {"without name 3", without(3), {{"plugin:dialog|open", 1}, {"plugin:dialog|save", 2}}, 141, {{"fs", empty}}},
      {"without name 2",
       without(2),
       {{"plugin:dialog|message", 0}, {"plugin:dialog|open", 1}, {"plugin:dialog|save", 1}},
       140,
       {{"fs", empty}}},
      {"without name 13", without(13), {{"plugin:sql|execute", 0}, {"plugin:sql|select", 2}}, 140, {{"fs", empty}}},
      {"without name 5: no file-system default, no global scope",
       without(5),
       {{"plugin:fs|mkdir", 0}, {"plugin:fs|read", 1}},
       132,
       {}},
      {"the file-system default group alone",
       {"fs:default"},
       {{"plugin:fs|mkdir", 1}, {"plugin:fs|scope-app-index", 1}, {"plugin:fs|read_dir", 1},
        {"plugin:fs|read_file", 1}, {"plugin:fs|read_text_file", 1}, {"plugin:fs|read_text_file_lines", 1},
        {"plugin:fs|read_text_file_lines_next", 1}, {"plugin:fs|exists", 1}, {"plugin:fs|scope-app-recursive", 1}},
       9,
       {{"fs", empty}}},
      {"an empty group still creates the global scope entry", {"fs:deny-default"}, {}, 0, {{"fs", empty}}},
      {"scope rules append their items in order",
       {"fs:scope-download", "fs:scope-download-index"},
       {},
       0,
       {{"fs", {{path_item("$DOWNLOAD"), path_item("$DOWNLOAD/*"), path_item("$DOWNLOAD")}, {}}}}},
      {"a group pairs commands with a global scope",
       {"fs:allow-home-meta"},
       {{"plugin:fs|read_dir", 1}, {"plugin:fs|size", 1}},
       6,
       {{"fs", {{path_item("$HOME")}, {}}}}},
      {"a name with two colons names a built-in family's group",
       {"core:app:default", "core:app:allow-version"},
       {{"plugin:app|shell_version", 1}, {"plugin:app|version", 2}, {"plugin:app|app_hide", 0}},
       7,
       {}},
      {"an entry no profile grants", {"log:default"}, {{"plugin:log|log", 1}}, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpandedTable table = expand_names(c.names);
    for (const auto& [key, pairs] : c.pairs) {
      auto it = table.grant_pairs.find(key);
      // A key missing from the table is read as 0, so a case can assert that a command is granted
      // by nothing at all.
      EXPECT_EQ(it == table.grant_pairs.end() ? 0u : it->second, pairs) << key;
    }
    // The counts come from expanding the trimmed profile. For example, leaving out name 3 still
    // leaves 141 keys, one more than leaving out name 2.
    EXPECT_EQ(table.grant_pairs.size(), c.key_count);
    EXPECT_EQ(table.global_scopes, c.global_scopes);
  }
}

TEST(ProfileExpansion, RefusesWhatTheTableCannotCarry) {
  // A small catalog for the faults the real data does not contain.
  PermissionCatalog odd;
  // operator[] creates the "demo" entry as a side effect of this call.
  PluginPermissions& demo = odd["demo"];
  // "loop" names "demo:again", which in turn names "loop" without its prefix. Expansion has to
  // notice the cycle rather than follow it.
  demo.groups["loop"] = PermissionGroup{"loop", "", {"demo:again"}};
  demo.groups["again"] = PermissionGroup{"again", "", {"loop"}};
  // This rule carries both commands and scope items, which the table has no form for.
  demo.permissions["mixed"] = PermissionRule{.identifier = "mixed", .allowed_commands = {"x"},
                                             .scope_allow = std::vector<ScopeItem>{path_item("$HOME")}};
  demo.permissions["limited"] =
      PermissionRule{.identifier = "limited", .allowed_commands = {"x"}, .platforms = std::vector<std::uint8_t>{1}};

  struct Case {
    const PermissionCatalog* catalog;
    std::string name;
    std::string error;
  };
  const Case cases[] = {
      {&catalog(), "fs", "names no catalog entry"},
      {&catalog(), "nope:default", "there is no catalog entry \"nope\""},
      {&catalog(), "fs:allow-nothing", "\"fs:allow-nothing\" matches no rule or group"},
      {&catalog(), "core:window:allow-set_title", "matches no rule or group"},
      {&catalog(), "fs:deny-read", "denies commands"},
      {&odd, "demo:loop", "contains itself"},
      {&odd, "demo:mixed", "carries scope items beside its commands"},
      {&odd, "demo:limited", "limited to platforms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case expands a single name against its own catalog.
    auto table = expand_names(*c.catalog, {c.name});
    ASSERT_FALSE(table);
    // The check is a substring match, so each case gives only a distinctive part of the message.
    EXPECT_NE(table.error().message.find(c.error), std::string::npos) << table.error().message;
  }
}

}  // namespace
}  // namespace velmora::manifest
