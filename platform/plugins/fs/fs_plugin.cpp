#include "plugins/fs/fs_plugin.h"

#include "plugins/fs/fs_commands.h"
#include "plugins/fs/table_scope.h"

namespace velmora {
namespace fs = std::filesystem;

Result<void> FsPlugin::initialize(Runtime& runtime, const Json*, CommandSet& commands) {
  runtime_ = &runtime;
  // A dropped folder brings everything below it, as a picked one does.
  runtime.add_drop_listener([this](const std::vector<fs::path>& paths) {
    for (const auto& p : paths) {
      std::error_code ec;
      scope_.allow(p, fs::is_directory(p, ec));
    }
  });
  add_fs_commands(*this, runtime, commands);
  return {};
}

Result<fs::path> FsPlugin::authorize(const Call& call, const fs::path& path) const {
  auto resolved = resolve_for_scope(path);
  if (resolved.empty() || runtime_ == nullptr) return std::unexpected(forbidden_path(path));
  TableScope table(runtime_->context().access_control.table, plugin_name, call.grants, runtime_->paths());
  if (table.denies(resolved)) return std::unexpected(forbidden_path(path));
  if (scope_.holds(resolved) || table.allows(resolved)) return resolved;
  return std::unexpected(forbidden_path(path));
}

}  // namespace velmora
