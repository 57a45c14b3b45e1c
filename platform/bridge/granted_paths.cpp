/*
 * Admits a page-chosen path only once it resolves and neither the user's run-time grants nor the
 * "fs" table scope for the call's grants refuses it.
 */
#include "bridge/granted_paths.h"

#include "core/table_scope.h"

namespace velmora {
namespace fs = std::filesystem;

void GrantedPaths::grant(const fs::path& path, bool recursive) { granted_.allow(path, recursive); }

Result<fs::path> GrantedPaths::authorize(const Call& call, const fs::path& path) const {
  auto resolved = resolve_for_scope(path);
  // A path that cannot be resolved is refused outright.
  if (resolved.empty()) return std::unexpected(forbidden_path(path));
  TableScope table(table_, table_plugin, call.grants, paths_);
  // A table denial wins over everything, the user's own grants included.
  if (table.denies(resolved)) return std::unexpected(forbidden_path(path));
  if (granted_.holds(resolved) || table.allows(resolved)) return resolved;
  return std::unexpected(forbidden_path(path));
}

}  // namespace velmora
