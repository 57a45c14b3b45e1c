// The whole permission catalog and table the program carries, written out as
// text and compared with tests/golden/permissions.txt: any change to the
// capability files, the access profile or the generator shows up as a
// readable diff of that file. After an intended change, rewrite it with
//   VELMORA_UPDATE_GOLDEN=1 build-test/tests/unit/manifest_golden_test
// and review the diff.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "build_config.h"
#include "core/context.h"
#include "unwrap.h"

namespace velmora {
namespace {

// Built from the source directory the build records, so the update mode below rewrites the same
// file that the comparison reads.
const std::string golden_path = std::string(VELMORA_TEST_SOURCE_DIR) + "/tests/golden/permissions.txt";

// Joins with single spaces and no trailing space; for example {"a", "b"} gives "a b" and an empty
// list gives "". The separator depends on whether `out` is still empty, so {"", "b"} gives "b".
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : " ") + item;
  return out;
}

// Scope entries are written as compact JSON through Json's dump, so the golden text follows Json's
// own key order and formatting.
std::string json_list(const std::vector<ScopeItem>& items) { return Json(items).dump(); }

// The remote origin is a build setting; the file names it by a placeholder
// so that every build compares against the same text.
std::string placeholder_origin(std::string text) {
  const std::string origin(build_config::remote_origin);
  // Each search restarts at the spot just replaced, so every occurrence is rewritten, left to
  // right.
  for (auto at = text.find(origin); at != std::string::npos; at = text.find(origin, at))
    text.replace(at, origin.size(), "<remote origin>");
  return text;
}

// Writes one block per catalog key, in the catalog's iteration order. Optional fields print a line
// only when present, so a field that appears or disappears shows up as one added or removed line
// in the diff.
void write_catalog(std::ostream& out, const PermissionCatalog& catalog) {
  for (const auto& [key, entry] : catalog) {
    out << "catalog " << key << "\n";
    if (entry.default_group) out << "  default: " << joined(entry.default_group->members) << "\n";
    if (entry.scope_schema) out << "  scope schema: " << entry.scope_schema->dump() << "\n";
    for (const auto& [name, rule] : entry.permissions) {
      out << "  rule " << name << "\n";
      // The identifier is written only when it differs from the map key, which keeps the common
      // case to a single "rule" line.
      if (rule.identifier != name) out << "    identifier: " << rule.identifier << "\n";
      if (rule.description) out << "    description: " << *rule.description << "\n";
      if (!rule.allowed_commands.empty()) out << "    allow: " << joined(rule.allowed_commands) << "\n";
      if (!rule.denied_commands.empty()) out << "    deny: " << joined(rule.denied_commands) << "\n";
      if (rule.scope_allow) out << "    scope allow: " << json_list(*rule.scope_allow) << "\n";
      if (rule.scope_deny) out << "    scope deny: " << json_list(*rule.scope_deny) << "\n";
      if (rule.platforms) out << "    platforms: " << Json(*rule.platforms).dump() << "\n";
      if (rule.version) out << "    version: " << *rule.version << "\n";
    }
    for (const auto& [name, group] : entry.groups) {
      out << "  group " << name << ": " << joined(group.members) << "\n";
      // The identifier and description share one line, written when the identifier differs from
      // the key or a description is present.
      if (group.identifier != name || !group.description.empty())
        out << "    identifier: " << group.identifier << " description: " << group.description << "\n";
    }
  }
}

std::string patterns(const std::vector<LabelPattern>& list) {
  std::vector<std::string> sources;
  for (const auto& p : list) sources.push_back(p.source());
  return joined(sources);
}

// Writes each key as a header such as "allow <key>", then one line per grant with its window and
// webview patterns, an optional scope id, and whether the origin is remote or local.
void write_grants(std::ostream& out, std::string_view kind, const NameMap<std::vector<CommandGrant>>& grants) {
  for (const auto& [key, list] : grants) {
    out << kind << " " << key << "\n";
    for (const auto& grant : list) {
      out << "  windows: " << patterns(grant.window_patterns) << "; webviews: " << patterns(grant.webview_patterns);
      if (grant.scope_id) out << "; scope " << *grant.scope_id;
      // The origin is a variant; any alternative other than RemoteOrigin is written as "local".
      if (const auto* remote = std::get_if<RemoteOrigin>(&grant.origin))
        out << "; remote " << remote->url_pattern.source();
      else
        out << "; local";
      out << "\n";
    }
  }
}

void write_scopes(std::ostream& out, std::string_view what, const ScopeLists& lists) {
  out << what << "\n  allow: " << json_list(lists.allow) << "\n  deny: " << json_list(lists.deny) << "\n";
}

std::string carried_manifest() {
  const AppContext context = unwrap(build_app_context({}));
  const AccessControl& access = context.access_control;
  std::ostringstream out;
  // The section order is fixed: catalog, allowed grants, denied grants, command scopes, global
  // scopes, then the own-commands flag. Reordering these calls moves blocks in the golden file.
  write_catalog(out, access.catalog);
  write_grants(out, "allow", access.table.allowed);
  write_grants(out, "deny", access.table.denied);
  // Command scope keys are numbers and global scope keys are strings; each is written after a
  // label so that the two kinds stay apart.
  for (const auto& [id, lists] : access.table.command_scopes) write_scopes(out, "command scope " + std::to_string(id), lists);
  for (const auto& [key, lists] : access.table.global_scopes) write_scopes(out, "global scope " + key, lists);
  out << "check own commands: " << (access.table.check_own_commands ? "yes" : "no") << "\n";
  // The substitution runs on the finished text, so the origin is replaced wherever it appears,
  // whether in grant patterns or in scope JSON.
  return placeholder_origin(out.str());
}

TEST(ManifestGolden, CarriedCatalogAndTableMatchTheGoldenFile) {
  const std::string actual = carried_manifest();
  // Any value of the variable, even an empty one, makes getenv non-null and turns the run into a
  // rewrite. Binary mode avoids newline translation, and the test ends as skipped rather than
  // passed.
  if (std::getenv("VELMORA_UPDATE_GOLDEN")) {
    std::ofstream(golden_path, std::ios::binary) << actual;
    GTEST_SKIP() << "rewrote " << golden_path;
  }
  std::ifstream in(golden_path, std::ios::binary);
  // ASSERT stops the test here, so nothing compares against an unopened stream.
  ASSERT_TRUE(in) << "missing " << golden_path;
  std::stringstream expected;
  expected << in.rdbuf();
  // Compared line by line, so a failure names the first line that differs.
  std::istringstream want(expected.str()), got(actual);
  std::string want_line, got_line;
  for (int line = 1;; ++line) {
    const bool more_want = static_cast<bool>(std::getline(want, want_line));
    const bool more_got = static_cast<bool>(std::getline(got, got_line));
    if (!more_want && !more_got) break;
    ASSERT_EQ(more_want ? want_line : "<end of file>", more_got ? got_line : "<end of file>")
        << "line " << line << " of " << golden_path;
  }
}

}  // namespace
}  // namespace velmora
