#include "plugins/fs/scope.h"

namespace velmora {
namespace fs = std::filesystem;

namespace {

// The resolved form of a path, also for one that does not exist yet (its
// existing parent is resolved, the rest appended).
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  auto r = fs::weakly_canonical(fs::absolute(p, ec), ec);
  return ec ? fs::path{} : r;
}

bool within(const fs::path& child, const fs::path& dir) {
  auto c = child.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++c)
    if (c == child.end() || *c != *d) return false;
  return true;
}

}  // namespace

void PathScope::allow(const fs::path& path, bool recursive) {
  auto r = resolved(path);
  if (r.empty()) return;
  std::lock_guard lock(mutex_);
  entries_.push_back({std::move(r), recursive});
}

Result<fs::path> PathScope::check(const fs::path& path) const {
  auto r = path.is_absolute() ? resolved(path) : fs::path{};
  if (!r.empty()) {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_)
      if (r == e.path || (e.recursive && within(r, e.path))) return r;
  }
  return fail("forbidden path: " + path.string());
}

}  // namespace velmora
