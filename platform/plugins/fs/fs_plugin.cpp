#include "plugins/fs/fs_plugin.h"

#include "plugins/fs/fs_commands.h"

namespace velmora {
namespace fs = std::filesystem;

Result<void> FsPlugin::initialize(Runtime& runtime, const Json*, CommandSet& commands) {
  runtime_ = &runtime;
  // A dropped folder brings everything below it, as a picked one does.
  runtime.add_drop_listener([&runtime](const std::vector<fs::path>& paths) {
    for (const auto& p : paths) {
      std::error_code ec;
      runtime.granted_paths().grant(p, fs::is_directory(p, ec));
    }
  });
  add_fs_commands(*this, runtime, commands);
  return {};
}

Result<fs::path> FsPlugin::authorize(const Call& call, const fs::path& path) const {
  if (runtime_ == nullptr) return std::unexpected(forbidden_path(path));
  return runtime_->granted_paths().authorize(call, path);
}

}  // namespace velmora
