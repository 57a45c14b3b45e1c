/*
 * Records allowed files and folders in resolved form under a mutex and answers whether a path
 * falls inside them. Both allow and check pass their input through resolve_for_scope first, so an
 * entry and a request written differently still compare in one form.
 */
#include "core/path_scope.h"

namespace velmora {
namespace fs = std::filesystem;

namespace {

bool within(const fs::path& child, const fs::path& dir) {
  auto c = child.begin();
  // Whole components are compared, so /a/bc is not within /a/b.
  for (auto d = dir.begin(); d != dir.end(); ++d, ++c)
    if (c == child.end() || *c != *d) return false;
  return true;
}

}  // namespace

fs::path resolve_for_scope(const fs::path& path) {
  if (!path.is_absolute()) return {};
  std::error_code ec;
  auto r = fs::weakly_canonical(path, ec);
  return ec ? fs::path{} : r;
}

Error forbidden_path(const fs::path& path) { return Error{"forbidden path: " + path.string()}; }

void PathScope::allow(const fs::path& path, bool recursive) {
  auto r = resolve_for_scope(path);
  // A relative or unresolvable path is dropped without an error, so no empty entry is ever stored.
  if (r.empty()) return;
  std::lock_guard lock(mutex_);
  entries_.push_back({std::move(r), recursive});
}

bool PathScope::holds(const fs::path& resolved) const {
  if (resolved.empty()) return false;
  std::lock_guard lock(mutex_);
  for (const auto& e : entries_)
    if (resolved == e.path || (e.recursive && within(resolved, e.path))) return true;
  return false;
}

Result<fs::path> PathScope::check(const fs::path& path) const {
  auto r = resolve_for_scope(path);
  if (holds(r)) return r;
  return std::unexpected(forbidden_path(path));
}

}  // namespace velmora
