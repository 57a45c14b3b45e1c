// The catalog the program carries, checked against the counts and the
// irregular corners of its content, and against the capability files it is
// generated from.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "catalog_source.h"
#include "permissions.h"

namespace velmora {
namespace {

using ::testing::ElementsAreArray;
using Texts = std::vector<std::string>;

// Built once, in a function-local static that C++ initializes exactly once even under concurrent
// calls, and then shared by every test in this file.
const PermissionCatalog& catalog() {
  static const PermissionCatalog built = manifest::build_permission_catalog();
  return built;
}

// Looks an entry up by key; the string conversion matches the catalog's std::string keys.
const PluginPermissions& entry(std::string_view key) { return catalog().at(std::string(key)); }

// Finds a rule by name inside the entry that key selects.
const PermissionRule& rule(std::string_view key, std::string_view name) {
  return entry(key).permissions.at(std::string(name));
}

// Walks the catalog and the table side by side, so the table order must match the catalog's own
// iteration order.
TEST(PermissionCatalog, EntriesHaveTheirRuleGroupAndDefaultCounts) {
  struct Counts {
    const char* key;
    std::size_t rules, groups, default_members;
  };
  // Keys run in byte order: "core" precedes "core:app" as its prefix, and "core:window" precedes
  // "dialog".
  const Counts expected[] = {
      {"core", 0, 0, 9},          {"core:app", 28, 0, 7},        {"core:event", 8, 0, 4},
      {"core:image", 10, 0, 5},   {"core:menu", 44, 0, 22},      {"core:path", 16, 0, 8},
      {"core:resources", 2, 0, 1}, {"core:tray", 22, 0, 11},     {"core:webview", 36, 0, 4},
      {"core:window", 152, 0, 26}, {"dialog", 10, 0, 3},         {"fs", 140, 151, 3},
      {"log", 2, 0, 1},           {"notification", 32, 0, 16},   {"shell", 10, 0, 1},
      {"sql", 8, 0, 3},           {"store", 28, 0, 14},          {"updater", 8, 0, 4},
  };
  // Equal sizes make the side-by-side walk cover every entry, with no iterator running past the
  // end.
  ASSERT_EQ(catalog().size(), std::size(expected));
  auto it = catalog().begin();
  std::size_t rules = 0, groups = 0;
  for (const auto& counts : expected) {
    SCOPED_TRACE(counts.key);
    EXPECT_EQ(it->first, counts.key);  // byte order of the keys
    const PluginPermissions& e = it->second;
    EXPECT_EQ(e.permissions.size(), counts.rules);
    EXPECT_EQ(e.groups.size(), counts.groups);
    // ASSERT because the next line dereferences the default group.
    ASSERT_TRUE(e.default_group);
    EXPECT_EQ(e.default_group->members.size(), counts.default_members);
    EXPECT_FALSE(e.scope_schema);
    rules += e.permissions.size();
    groups += e.groups.size();
    ++it;
  }
  // The rule counts of the table add up to 556; only "fs" has groups, all 151 of them.
  EXPECT_EQ(rules, 556u);
  EXPECT_EQ(groups, 151u);
}

// Absent and empty are different states, and every record keeps them apart.
TEST(PermissionCatalog, OptionalFieldsAreAbsentAndGroupDescriptionsPresentButEmpty) {
  // Counts the rules that carry an allow scope, so the total can be checked after the loop.
  std::size_t with_scope_allow = 0;
  for (const auto& [key, e] : catalog()) {
    SCOPED_TRACE(key);
    // Every default group is named "default", and its description is present but empty.
    EXPECT_EQ(e.default_group->identifier, "default");
    EXPECT_EQ(e.default_group->description, "");
    for (const auto& [name, group] : e.groups) {
      EXPECT_EQ(group.identifier, name);
      EXPECT_EQ(group.description, "");
    }
    for (const auto& [name, r] : e.permissions) {
      SCOPED_TRACE(name);
      EXPECT_EQ(r.identifier, name);
      // These four optional fields are absent, as opposed to empty, in every rule.
      EXPECT_FALSE(r.description);
      EXPECT_FALSE(r.scope_deny);
      EXPECT_FALSE(r.platforms);
      EXPECT_FALSE(r.version);
      // Only the file-system scope rules carry scope items, "scope" itself not.
      bool scope_rule = key == "fs" && name.starts_with("scope-");
      EXPECT_EQ(r.scope_allow.has_value(), scope_rule);
      with_scope_allow += r.scope_allow.has_value();
    }
  }
  // 75 "fs" rules carry an allow scope.
  EXPECT_EQ(with_scope_allow, 75u);
}

TEST(PermissionCatalog, RulesHoldTheirCommands) {
  struct Case {
    const char* key;
    const char* name;
    Texts allowed, denied;
  };
  const Case cases[] = {
      {"core:app", "allow-shell-version", {"shell_version"}, {}},
      {"core:window", "allow-set-visible-on-all-workspaces", {"set_visible_on_all_workspaces"}, {}},
      {"core:window", "deny-maximize", {}, {"maximize"}},
      {"core:event", "allow-emit-to", {"emit_to"}, {}},
      {"core:resources", "deny-close", {}, {"close"}},
      {"core:webview", "allow-print", {"print"}, {}},
      // Irregular: named after commands the entry does not have.
      {"dialog", "allow-ask", {"message"}, {}},
      {"dialog", "allow-confirm", {"message"}, {}},
      {"dialog", "deny-confirm", {}, {"message"}},
      // Irregular allow rules; their deny twins follow the rule.
      {"fs", "allow-write-file", {"write_file", "open", "write"}, {}},
      {"fs", "deny-write-file", {}, {"write_file"}},
      {"fs", "allow-read-text-file-lines", {"read_text_file_lines", "read_text_file_lines_next"}, {}},
      {"fs", "deny-read-text-file-lines", {}, {"read_text_file_lines"}},
      {"fs", "deny-webview-data-linux", {}, {}},
      {"fs", "deny-webview-data-windows", {}, {}},
      {"fs", "scope", {}, {}},
      {"fs", "create-app-specific-dirs", {"mkdir", "scope-app-index"}, {}},
      {"fs", "read-app-specific-dirs-recursive",
       {"read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "exists",
        "scope-app-recursive"},
       {}},
      {"fs", "read-all",
       {"read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists", "watch", "unwatch"},
       {}},
      {"fs", "read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}, {}},
      {"fs", "write-all",
       {"mkdir", "create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file",
        "write_text_file"},
       {}},
      {"fs", "write-files",
       {"create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file", "write_text_file"},
       {}},
      {"fs", "read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}, {}},
      {"fs", "read-files",
       {"read_file", "read", "open", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "seek",
        "stat", "lstat", "fstat", "exists"},
       {}},
      {"store", "allow-get-store", {"get_store"}, {}},
  };
  // Compares both command lists exactly, order included, for each rule the table names.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + ":" + c.name);
    const PermissionRule& r = rule(c.key, c.name);
    EXPECT_EQ(r.allowed_commands, c.allowed);
    EXPECT_EQ(r.denied_commands, c.denied);
  }
  // A rule name keeps no "_", and "allow-print" is the web-view family's alone.
  EXPECT_FALSE(entry("core:window").permissions.contains("allow-set_title"));
  // "allow-print" exists only under "core:webview", as the table above shows.
  EXPECT_FALSE(entry("core:window").permissions.contains("allow-print"));
  // Even the dialog rules named "ask" or "confirm" never allow a command of that name; they map to
  // "message".
  for (const auto& [name, r] : entry("dialog").permissions) {
    for (const auto& command : r.allowed_commands) EXPECT_TRUE(command != "ask" && command != "confirm");
  }
}

// Returns the key that follows `name` in the map's iteration order. It gives "(none)" when `name`
// is the last key, and also when it is missing, in which case the EXPECT records a failure.
std::string successor(const auto& map, std::string_view name) {
  auto it = map.find(name);
  EXPECT_NE(it, map.end()) << name;
  if (it == map.end() || ++it == map.end()) return "(none)";
  return it->first;
}

// Checks byte order where hyphens matter. "-" (0x2D) sorts before letters, so
// "scope-app-recursive" precedes "scope-appcache", and "scope-temp-recursive" precedes
// "scope-template". A prefix sorts first too: "allow-remove" comes before "allow-remove-at".
TEST(PermissionCatalog, MapsAreInByteOrderOfTheirKeys) {
  struct Case {
    const char* key;
    bool groups;
    const char* name;
    const char* next;
  };
  const Case cases[] = {
      {"core:menu", false, "allow-remove", "allow-remove-at"},
      {"core:menu", false, "allow-text", "deny-append"},
      {"core:app", false, "allow-remove-listener", "allow-set-app-theme"},
      {"core:app", false, "allow-set-dock-visibility", "allow-shell-version"},
      {"core:app", false, "allow-shell-version", "allow-version"},
      {"store", false, "allow-get", "allow-get-store"},
      {"store", false, "allow-get-store", "allow-has"},
      {"updater", false, "allow-download", "allow-download-and-install"},
      {"fs", false, "allow-read-text-file", "allow-read-text-file-lines"},
      {"fs", false, "allow-start-accessing-security-scoped-resource", "allow-stat"},
      {"fs", false, "allow-write-text-file", "create-app-specific-dirs"},
      {"fs", false, "read-meta", "scope"},
      {"fs", false, "scope", "scope-app"},
      {"fs", false, "scope-app-recursive", "scope-appcache"},
      {"fs", false, "scope-temp-recursive", "scope-template"},
      {"fs", false, "scope-video-recursive", "write-all"},
      {"fs", true, "allow-app-write-recursive", "allow-appcache-meta"},
      {"fs", true, "allow-localdata-write-recursive", "allow-log-meta"},
      {"fs", true, "allow-temp-write-recursive", "allow-template-meta"},
      {"fs", true, "allow-video-write-recursive", "deny-default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + ":" + c.name);
    const PluginPermissions& e = entry(c.key);
    // The flag picks which map of the entry is searched, the rules or the groups.
    EXPECT_EQ(c.groups ? successor(e.groups, c.name) : successor(e.permissions, c.name), c.next);
  }
  // The first and last keys pin down both ends of each map.
  EXPECT_EQ(entry("fs").groups.begin()->first, "allow-app-meta");
  EXPECT_EQ(entry("fs").groups.rbegin()->first, "deny-default");
  EXPECT_EQ(entry("core:window").permissions.begin()->first, "allow-available-monitors");
  EXPECT_EQ(entry("core:window").permissions.rbegin()->first, "deny-unminimize");
}

TEST(PermissionCatalog, ScopeRulesHoldPathItemsInOrder) {
  struct Case {
    const char* name;
    Texts paths;
  };
  const Case cases[] = {
      {"scope-app",
       {"$APPCONFIG", "$APPCONFIG/*", "$APPDATA", "$APPDATA/*", "$APPLOCALDATA", "$APPLOCALDATA/*", "$APPCACHE",
        "$APPCACHE/*", "$APPLOG", "$APPLOG/*"}},
      {"scope-app-index", {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}},
      {"scope-app-recursive",
       {"$APPCONFIG", "$APPCONFIG/**", "$APPDATA", "$APPDATA/**", "$APPLOCALDATA", "$APPLOCALDATA/**", "$APPCACHE",
        "$APPCACHE/**", "$APPLOG", "$APPLOG/**"}},
      {"scope-audio", {"$AUDIO", "$AUDIO/*"}},
      {"scope-audio-index", {"$AUDIO"}},
      {"scope-applocaldata-recursive", {"$APPLOCALDATA", "$APPLOCALDATA/**"}},
      {"scope-log", {"$LOG", "$LOG/*"}},
      {"scope-log-recursive", {"$LOG", "$LOG/**"}},
      {"scope-template-index", {"$TEMPLATE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PermissionRule& r = rule("fs", c.name);
    // ASSERT stops the case before the absent list would be dereferenced.
    ASSERT_TRUE(r.scope_allow);
    Texts paths;
    for (const ScopeItem& item : *r.scope_allow) {
      // An item with any other shape fails and has its JSON dumped.
      ASSERT_TRUE(item.is_object() && item.size() == 1 && item.contains("path") && item["path"].is_string())
          << item.dump();
      paths.push_back(item["path"].get<std::string>());
    }
    EXPECT_EQ(paths, c.paths);
    // Scope rules grant no commands; they only supply paths.
    EXPECT_TRUE(r.allowed_commands.empty() && r.denied_commands.empty());
  }
  // "scope" has no scope lists at all, which differs from empty ones.
  EXPECT_FALSE(rule("fs", "scope").scope_allow);
  EXPECT_FALSE(rule("fs", "scope").scope_deny);

  std::size_t items = 0;
  // Rules without an allow scope contribute nothing to the total.
  for (const auto& [name, r] : entry("fs").permissions) items += r.scope_allow ? r.scope_allow->size() : 0;
  EXPECT_EQ(items, 145u);
}

TEST(PermissionCatalog, GroupsAndDefaultGroupsListTheirMembersInOrder) {
  struct Case {
    const char* key;
    const char* group;  // "default" for the default group
    Texts members;
  };
  // Members are listed in their declared order, not sorted; ElementsAreArray checks that order.
  const Case cases[] = {
      {"core", "default",
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
        "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"}},
      {"core:app", "default",
       {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
        "allow-register-listener", "allow-remove-listener"}},
      {"core:resources", "default", {"allow-close"}},
      {"fs", "default", {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}},
      {"dialog", "default", {"allow-message", "allow-save", "allow-open"}},
      {"sql", "default", {"allow-close", "allow-load", "allow-select"}},
      {"shell", "default", {"allow-open"}},
      {"fs", "allow-download-meta", {"read-meta", "scope-download-index"}},
      {"fs", "allow-download-meta-recursive", {"read-meta", "scope-download-recursive"}},
      {"fs", "allow-download-read", {"read-all", "scope-download"}},
      {"fs", "allow-download-read-recursive", {"read-all", "scope-download-recursive"}},
      {"fs", "allow-download-write", {"write-all", "scope-download"}},
      {"fs", "allow-download-write-recursive", {"write-all", "scope-download-recursive"}},
      {"fs", "allow-app-read", {"read-all", "scope-app"}},
      {"fs", "allow-template-meta", {"read-meta", "scope-template-index"}},
      {"fs", "deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + ":" + c.group);
    const PluginPermissions& e = entry(c.key);
    // The default group is kept apart from the named groups, so "default" is read through
    // default_group.
    const PermissionGroup& g = std::string_view(c.group) == "default" ? *e.default_group : e.groups.at(c.group);
    EXPECT_THAT(g.members, ElementsAreArray(c.members));
  }
  // Only the ends of the 26-member window default are pinned here.
  const auto& window_default = entry("core:window").default_group->members;
  EXPECT_EQ(window_default.front(), "allow-get-all-windows");
  EXPECT_EQ(window_default.back(), "allow-internal-toggle-maximize");

  // Group members of "fs" are rules, never groups.
  for (const auto& [name, group] : entry("fs").groups) {
    for (const auto& member : group.members) {
      // Each member must be a rule and not also a group, so groups never nest within "fs".
      EXPECT_TRUE(entry("fs").permissions.contains(member)) << name << " -> " << member;
      EXPECT_FALSE(entry("fs").groups.contains(member)) << name << " -> " << member;
    }
  }
}

// The command families follow their construction rule throughout: every
// command has one allow and one deny rule, and nothing else is there.
TEST(PermissionCatalog, CommandFamiliesFollowTheConstructionRule) {
  // Skips "core", which has no rules, and "fs" and "dialog", whose irregular rules the tests above
  // cover.
  for (const auto& [key, e] : catalog()) {
    if (key == "core" || key == "fs" || key == "dialog") continue;
    SCOPED_TRACE(key);
    for (const auto& [name, r] : e.permissions) {
      // A name without "allow-" is treated as a deny rule.
      bool allow = name.starts_with("allow-");
      const Texts& commands = allow ? r.allowed_commands : r.denied_commands;
      // Exactly one command sits on the rule's own side, and the other side is empty.
      ASSERT_EQ(commands.size(), 1u) << name;
      EXPECT_TRUE((allow ? r.denied_commands : r.allowed_commands).empty()) << name;
      std::string dashed = commands[0];
      std::ranges::replace(dashed, '_', '-');
      // The name is rebuilt from its command: "set_visible_on_all_workspaces" becomes
      // "allow-set-visible-on-all-workspaces".
      EXPECT_EQ(name, (allow ? "allow-" : "deny-") + dashed);
    }
  }
}

// Renders a group with its description as given, since a group's description is never optional.
Json to_json(const PermissionGroup& g) {
  return {{"identifier", g.identifier}, {"description", g.description}, {"members", g.members}};
}

// An absent value is rendered as "(absent)", so it never compares equal to an empty list or an
// empty string.
Json optional_json(const auto& value) { return value ? Json(*value) : Json("(absent)"); }

// A faithful rendering of the catalog, absent fields included, so that two
// catalogs can be compared with a readable difference.
Json to_json(const PermissionCatalog& c) {
  Json out = Json::object();
  for (const auto& [key, e] : c) {
    // Fresh objects for each entry, so an entry with no rules or groups still renders as {} rather
    // than null.
    Json rules = Json::object(), groups = Json::object();
    for (const auto& [name, r] : e.permissions) {
      rules[name] = {{"identifier", r.identifier},
                     {"description", optional_json(r.description)},
                     {"allowed_commands", r.allowed_commands},
                     {"denied_commands", r.denied_commands},
                     {"scope_allow", optional_json(r.scope_allow)},
                     {"scope_deny", optional_json(r.scope_deny)},
                     {"platforms", optional_json(r.platforms)},
                     {"version", optional_json(r.version)}};
    }
    for (const auto& [name, g] : e.groups) groups[name] = to_json(g);
    // The default group is optional at this level, so its absence is rendered with the same
    // marker.
    out[key] = {{"default_group", e.default_group ? to_json(*e.default_group) : Json("(absent)")},
                {"permissions", rules},
                {"groups", groups},
                {"scope_schema", optional_json(e.scope_schema)}};
  }
  return out;
}

// The catalog the program carries is the one the capability files describe:
// nothing is lost or altered on the way through the generated code.
TEST(PermissionCatalog, CompiledCatalogEqualsTheCapabilityFiles) {
  // Reads the capability files from the source tree, whose path the build passes in as
  // VELMORA_MANIFEST_SOURCE_DIR.
  auto loaded = manifest::load_catalog(std::string(VELMORA_MANIFEST_SOURCE_DIR) + "/capabilities");
  ASSERT_TRUE(loaded) << loaded.error().message;
  Json expected = to_json(*loaded), actual = to_json(catalog());
  // On a mismatch, prints the JSON patch that turns the expected catalog into the compiled one.
  EXPECT_EQ(actual, expected) << Json::diff(expected, actual).dump(1);
}

}  // namespace
}  // namespace velmora
