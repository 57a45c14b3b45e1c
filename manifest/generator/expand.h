#pragma once
// Expansion of the access profile through the permission catalog: what the
// permission table must hold for the profile's grant of permissions.
#include <cstdint>
#include <string>
#include <string_view>

#include "access_profile.h"
#include "core/access.h"
#include "core/error.h"

namespace velmora::manifest {

// The table content before any pattern is compiled. Every grant pair is made
// alike from the profile (its windows, web views, local flag and remote
// URLs), so a key is fully told by how many pairs it holds: one per reach of
// its command. `denied` and `command_scopes` have no counterpart because the
// expansion refuses every rule that would put something there.
struct ExpandedTable {
  NameMap<std::uint32_t> grant_pairs;
  NameMap<ScopeLists> global_scopes;
};

// Reaches the profile's names in order, repeats included, and grants each
// reached rule. Fails when a name matches no entry, group or rule, when a
// group contains itself, and when a reached rule denies commands, carries
// scope items beside allowed commands or is limited to platforms: the table
// as the command bridge reads it has no defined place for those.
Result<ExpandedTable> expand_profile(const PermissionCatalog& catalog, const AccessProfile& profile);

// "plugin:", the entry key without a leading "core:", "|", the command.
std::string command_key(std::string_view entry_key, std::string_view command);

}  // namespace velmora::manifest
