/*
 * Walks the profile's permission names through the catalog depth first, and builds one
 * ExpandedTable from every rule it reaches. reach resolves a name to a rule or a group.
 * reach_members recurses into a group's members while open_groups_ holds the chain of groups
 * currently being expanded. grant either records a rule as counted command pairs or entry-wide
 * scope items, or refuses it. The first failure ends the walk and is returned unchanged.
 */
#include "expand.h"

#include <algorithm>
#include <iterator>
#include <tuple>
#include <vector>

#include "catalog_source.h"

namespace velmora::manifest {
namespace {

std::string quoted(std::string_view entry_key, std::string_view item) {
  return "\"" + std::string(entry_key) + ":" + std::string(item) + "\"";
}

class Expansion {
 public:
  explicit Expansion(const PermissionCatalog& catalog) : catalog_(catalog) {}

  // A name with ":" is looked up in the entry it names, one without in
  // `own_entry`, the entry of the group that lists it.
  Result<> reach(std::string_view name, std::string_view own_entry) {
    std::string_view entry_key = own_entry;
    std::string_view item = name;
    // A qualified name switches to the entry it names, and that group's own unqualified members
    // then resolve against that entry. Profile names arrive with an empty own_entry, so they must
    // be qualified.
    if (auto reference = split_reference(name)) {
      std::tie(entry_key, item) = *reference;
    } else if (own_entry.empty()) {
      return fail("the permission \"" + std::string(name) + "\" names no catalog entry (expected \"entry:item\")");
    }
    auto found = find_item(catalog_, entry_key, item);
    if (!found) {
      // This separates an unknown entry from a known entry that lacks the item.
      if (!catalog_.contains(entry_key)) return fail(quoted(entry_key, item) + ": there is no catalog entry \"" +
                                                     std::string(entry_key) + "\"");
      return fail(quoted(entry_key, item) + " matches no rule or group");
    }
    if (found->rule) return grant(found->entry_key, *found->rule);
    return reach_members(found->entry_key, item, *found->group);
  }

  ExpandedTable take() { return std::move(table_); }

 private:
  Result<> reach_members(std::string_view entry_key, std::string_view item, const PermissionGroup& group) {
    // Only groups on the current path count. A group reached twice through different parents is
    // expanded twice and its rules are counted twice; only a group inside its own members is
    // refused.
    if (std::ranges::find(open_groups_, &group) != open_groups_.end())
      return fail("the group " + quoted(entry_key, item) + " contains itself");
    open_groups_.push_back(&group);
    for (const auto& member : group.members) {
      if (auto reached = reach(member, entry_key); !reached) return reached;
    }
    // The pop happens only on success. After a failure the walk ends, so the stack is never read
    // again.
    open_groups_.pop_back();
    return {};
  }

  Result<> grant(std::string_view entry_key, const PermissionRule& rule) {
    const std::string name = quoted(entry_key, rule.identifier);
    if (!rule.denied_commands.empty()) return fail(name + " denies commands; the profile may only allow them");
    if (rule.platforms) return fail(name + " is limited to platforms; the table holds every grant on every platform");
    if (rule.allowed_commands.empty()) {
      // A rule without commands speaks for the whole entry: its scope items,
      // if any, apply to every command of the plugin.
      ScopeLists& lists = table_.global_scopes[std::string(entry_key)];
      // Items are appended, so several commandless rules of one entry add up, and reaching a rule
      // twice repeats its items.
      if (rule.scope_allow) std::ranges::copy(*rule.scope_allow, std::back_inserter(lists.allow));
      if (rule.scope_deny) std::ranges::copy(*rule.scope_deny, std::back_inserter(lists.deny));
      return {};
    }
    if (rule.scope_allow || rule.scope_deny)
      return fail(name + " carries scope items beside its commands; the table has no command scopes");
    // Each reach adds one pair per command. A rule reached both directly and through a group
    // leaves a count of 2 on each of its commands' keys.
    for (const auto& command : rule.allowed_commands) ++table_.grant_pairs[command_key(entry_key, command)];
    return {};
  }

  const PermissionCatalog& catalog_;
  std::vector<const PermissionGroup*> open_groups_;
  ExpandedTable table_;
};

}  // namespace

Result<ExpandedTable> expand_profile(const PermissionCatalog& catalog, const AccessProfile& profile) {
  Expansion expansion(catalog);
  for (const auto& name : profile.permissions) {
    if (auto reached = expansion.reach(name, {}); !reached) return std::unexpected(reached.error());
  }
  return expansion.take();
}

std::string command_key(std::string_view entry_key, std::string_view command) {
  constexpr std::string_view builtin_prefix = "core:";
  // Only one leading "core:" is removed. Entry "core:app" with command "version" gives
  // "plugin:app|version", and entry "fs" gives "plugin:fs|version".
  if (entry_key.starts_with(builtin_prefix)) entry_key.remove_prefix(builtin_prefix.size());
  return "plugin:" + std::string(entry_key) + "|" + std::string(command);
}

}  // namespace velmora::manifest
