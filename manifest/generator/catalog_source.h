#pragma once
// The permission catalog as the capability files describe it. Each file holds
// one catalog entry, written as compactly as the construction rules allow:
//
//   "key"                  the entry key ("core:app", "fs"); the file name is
//                          the key with "-" for ":" and ".json" appended
//   "commands"             command names; each gets a rule "allow-" and a rule
//                          "deny-" + the name with "-" for "_", which allow or
//                          deny that command alone
//   "rules"                rules spelled out, name -> {"allowed_commands",
//                          "denied_commands"} (a missing list is empty); one
//                          named like a constructed rule replaces it
//   "directory_groups"     words naming file-system directory groups; each
//                          word gets three scope rules and six access groups
//   "directory_variables"  word -> its directory variables, for a group whose
//                          variable is not simply "$" + the word in upper case
//   "groups"               groups spelled out, name -> members
//   "default"              the default group's members (absent: no default group)
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/access.h"
#include "core/error.h"

namespace velmora::manifest {

// Loads every *.json file of `capabilities_dir` as one entry and checks that
// every group member names a rule or group that exists.
Result<PermissionCatalog> load_catalog(const std::filesystem::path& capabilities_dir);

// What a permission name stands for: a rule or a group of one entry.
struct CatalogItem {
  std::string_view entry_key;
  const PermissionRule* rule = nullptr;
  const PermissionGroup* group = nullptr;
};

// Looks up `item` in the entry `entry_key`: "default" is the entry's default
// group, any other name a group or a rule. Nothing when there is none.
std::optional<CatalogItem> find_item(const PermissionCatalog& catalog, std::string_view entry_key,
                                     std::string_view item);

// Splits a reference "entry:item" at its last ":"; nothing without a ":".
std::optional<std::pair<std::string_view, std::string_view>> split_reference(std::string_view name);

}  // namespace velmora::manifest
