#pragma once
// Path scopes that come from the permission table: the plugin's global
// scope lists and those of the grants that admitted a call. Each item names
// a path pattern ({"path": "$DOCUMENT/**"} or the bare text), whose first
// component may be a directory variable; in a pattern `*` stands for any
// run of characters within one path component and `**` for any number of
// whole components.
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "core/access.h"
#include "core/paths.h"
#include "core/patterns.h"

namespace velmora {

// A path as a page or a scope item writes it: "$APPDATA/notes.txt" has its
// variable replaced by the directory; other text is taken as it stands. An
// unknown variable ("$LOG") stays a literal component.
Result<std::filesystem::path> expand_directory_variable(std::string_view text, const PathService& paths);

class PathPattern {
 public:
  // Nothing when the item is not a path pattern or names a directory this
  // platform does not have: such an item matches nothing.
  static std::optional<PathPattern> from_item(const ScopeItem& item, const PathService& paths);
  // `resolved` is in the form resolve_for_scope gives.
  bool matches(const std::filesystem::path& resolved) const;

 private:
  std::vector<std::filesystem::path> base_;  // literal leading components, resolved
  std::vector<std::optional<Glob>> rest_;    // nothing stands for "**"
};

class TableScope {
 public:
  TableScope() = default;
  // Joins the lists of the plugin's global entry and of every grant's
  // scope id into one allow list and one deny list.
  TableScope(const PermissionTable& table, std::string_view plugin, std::span<const CommandGrant* const> grants,
             const PathService& paths);
  bool allows(const std::filesystem::path& resolved) const;
  bool denies(const std::filesystem::path& resolved) const;

 private:
  void add(const ScopeLists& lists, const PathService& paths);
  std::vector<PathPattern> allow_;
  std::vector<PathPattern> deny_;
};

}  // namespace velmora
