#pragma once
// Per-user and application directories. On Linux they follow the XDG base
// directory and user-directory conventions; the application's own
// directories sit under its identifier.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace velmora {

enum class BaseDirectory {
  audio, cache, config, data, local_data, document, download, picture, public_share, video, resource, temp,
  app_config, app_data, app_local_data, app_cache, app_log, desktop, executable, font, home, runtime, template_
};

// "$APPDATA" → app_data, … ; nothing for an unknown variable (such as "$LOG").
std::optional<BaseDirectory> directory_variable(std::string_view variable);

class PathService {
 public:
  // Reads the environment at construction; `executable` is the running
  // program's path.
  PathService(std::string identifier, std::filesystem::path executable);

  Result<std::filesystem::path> resolve(BaseDirectory dir) const;
  // "../Resources" from the executable's directory.
  Result<std::filesystem::path> resource_directory() const;
  // Where the web engine keeps its own data (local storage, cookies, its
  // salts): beside the application's data folder, never inside it, since
  // pages name files in that folder.
  Result<std::filesystem::path> webview_data_directory() const;
  const std::filesystem::path& executable() const { return executable_; }

  // The executable of the running process (/proc/self/exe here).
  static Result<std::filesystem::path> current_executable();

 private:
  Result<std::filesystem::path> user_dir(std::string_view key) const;
  Result<std::filesystem::path> xdg(std::string_view env, std::string_view fallback) const;

  std::string identifier_;
  std::filesystem::path executable_;
};

}  // namespace velmora
