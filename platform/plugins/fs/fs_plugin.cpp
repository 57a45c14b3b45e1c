#include "plugins/fs/fs_plugin.h"

#include "plugins/fs/fs_commands.h"

namespace velmora {
namespace fs = std::filesystem;

namespace {

Result<void> initialize(Runtime& runtime, const Json*, CommandSet& commands) {
  // A dropped folder brings everything below it, as a picked one does.
  runtime.add_drop_listener([&runtime](const std::vector<fs::path>& paths) {
    for (const auto& p : paths) {
      std::error_code ec;
      runtime.granted_paths().grant(p, fs::is_directory(p, ec));
    }
  });
  add_fs_commands(runtime, commands);
  return {};
}

}  // namespace

std::unique_ptr<Plugin> fs_plugin() { return std::make_unique<CommandPlugin>("fs", initialize); }

}  // namespace velmora
