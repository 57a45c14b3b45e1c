/*
 * Maps each BaseDirectory to a folder on Linux from the XDG base variables with home-relative
 * fallbacks, the user-dirs.dirs file for the user folders, and the executable's path for
 * resources. The application's own folders add the identifier to a base folder. resolve is the one
 * entry point and calls itself for those cases, so an error from the base folder comes back
 * unchanged. Every path is worked out on each call from the environment at that moment; nothing is
 * cached.
 */
#include "core/paths.h"

#include <cstdlib>
#include <fstream>
#include <utility>

namespace velmora {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  // An empty variable counts as unset, so HOME="" falls to the error below instead of naming the
  // current folder.
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

Result<fs::path> home_dir() {
  auto h = env("HOME");
  if (!h || !fs::path(*h).is_absolute()) return fail("home directory not found: HOME is not set to an absolute path");
  return fs::path(*h);
}

}  // namespace

std::optional<BaseDirectory> directory_variable(std::string_view v) {
  // A linear search over a fixed table with exact, case-sensitive matches, so "$appdata" and
  // "$APPDATA/x" both give nothing.
  static constexpr std::pair<std::string_view, BaseDirectory> table[] = {
      {"$AUDIO", BaseDirectory::audio},          {"$CACHE", BaseDirectory::cache},
      {"$CONFIG", BaseDirectory::config},        {"$DATA", BaseDirectory::data},
      {"$LOCALDATA", BaseDirectory::local_data}, {"$DOCUMENT", BaseDirectory::document},
      {"$DOWNLOAD", BaseDirectory::download},    {"$PICTURE", BaseDirectory::picture},
      {"$PUBLIC", BaseDirectory::public_share},  {"$VIDEO", BaseDirectory::video},
      {"$RESOURCE", BaseDirectory::resource},    {"$TEMP", BaseDirectory::temp},
      {"$APPCONFIG", BaseDirectory::app_config}, {"$APPDATA", BaseDirectory::app_data},
      {"$APPLOCALDATA", BaseDirectory::app_local_data}, {"$APPCACHE", BaseDirectory::app_cache},
      {"$APPLOG", BaseDirectory::app_log},       {"$DESKTOP", BaseDirectory::desktop},
      {"$EXE", BaseDirectory::executable},       {"$FONT", BaseDirectory::font},
      {"$HOME", BaseDirectory::home},            {"$RUNTIME", BaseDirectory::runtime},
      {"$TEMPLATE", BaseDirectory::template_},
  };
  for (auto [name, dir] : table)
    if (name == v) return dir;
  return std::nullopt;
}

PathService::PathService(std::string identifier, fs::path executable)
    : identifier_(std::move(identifier)), executable_(std::move(executable)) {}

Result<fs::path> PathService::current_executable() {
  std::error_code ec;
  // /proc/self/exe is a symbolic link to the running binary; where it cannot be read, the error
  // carries the system's message.
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot determine the executable's path: " + ec.message());
  return p;
}

Result<fs::path> PathService::resource_directory() const {
  if (executable_.empty() || !executable_.has_parent_path()) return fail("the executable's directory is unknown");
  // Example: /opt/app/bin/app gives /opt/app/bin/../Resources, which is normalised as text to
  // /opt/app/Resources without touching the disk. A bare name with no parent path is refused
  // above.
  return (executable_.parent_path() / ".." / "Resources").lexically_normal();
}

Result<fs::path> PathService::xdg(std::string_view var, std::string_view fallback) const {
  // The variable wins only when it holds an absolute path. A relative value is ignored as if it
  // were unset, and the fallback is taken relative to HOME.
  if (auto v = env(var); v && fs::path(*v).is_absolute()) return fs::path(*v);
  auto home = home_dir();
  if (!home) return home;
  return *home / fallback;
}

// The user directories (Desktop, Downloads, …) come from user-dirs.dirs, the
// file xdg-user-dirs keeps; a key that is missing there is an error rather
// than a guessed folder.
Result<fs::path> PathService::user_dir(std::string_view key) const {
  auto config = xdg("XDG_CONFIG_HOME", ".config");
  if (!config) return config;
  auto home = home_dir();
  if (!home) return home;
  std::ifstream in(*config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = line;
    // Each line must read KEY="value"; checking for '=' right after the key keeps one key from
    // matching a longer key that starts with it.
    if (!l.starts_with(key) || l.size() <= key.size() || l[key.size()] != '=') continue;
    l.remove_prefix(key.size() + 1);
    // A value not wrapped in double quotes is skipped. The quotes are stripped, but nothing inside
    // them is unescaped.
    if (l.size() < 2 || l.front() != '"' || l.back() != '"') continue;
    l = l.substr(1, l.size() - 2);
    // "$HOME/Music" skips six characters and gives HOME/Music. A bare "$HOME" skips five and
    // appends an empty name to HOME.
    if (l.starts_with("$HOME")) return *home / std::string(l.substr(l.size() > 5 && l[5] == '/' ? 6 : 5));
    // Only absolute values are taken; any other value is skipped and the search goes on, so a
    // later line for the same key can still match.
    if (l.starts_with('/')) return fs::path(std::string(l));
  }
  // Desktop alone has a fallback, used when no line fits or the file cannot be opened; an unopened
  // ifstream simply yields no lines.
  if (key == "XDG_DESKTOP_DIR") return *home / "Desktop";
  return fail("unknown path: " + std::string(key) + " is not configured");
}

Result<fs::path> PathService::webview_data_directory() const {
  auto data = resolve(BaseDirectory::data);
  if (!data) return data;
  // Example: identifier "demo" with data folder ~/.local/share gives ~/.local/share/demo-webview,
  // a sibling of app_data's ~/.local/share/demo.
  return *data / (identifier_ + "-webview");
}

Result<fs::path> PathService::resolve(BaseDirectory dir) const {
  // Passes an error through untouched; otherwise appends the identifier, then the optional
  // subfolder.
  auto under = [this](Result<fs::path> base, std::string_view sub = {}) -> Result<fs::path> {
    if (!base) return base;
    auto p = *base / identifier_;
    return sub.empty() ? p : p / sub;
  };
  switch (dir) {
    case BaseDirectory::audio: return user_dir("XDG_MUSIC_DIR");
    case BaseDirectory::cache: return xdg("XDG_CACHE_HOME", ".cache");
    case BaseDirectory::config: return xdg("XDG_CONFIG_HOME", ".config");
    case BaseDirectory::data:
    // data and local_data name the same folder here, and so do app_data and app_local_data below.
    case BaseDirectory::local_data: return xdg("XDG_DATA_HOME", ".local/share");
    case BaseDirectory::document: return user_dir("XDG_DOCUMENTS_DIR");
    case BaseDirectory::download: return user_dir("XDG_DOWNLOAD_DIR");
    case BaseDirectory::picture: return user_dir("XDG_PICTURES_DIR");
    case BaseDirectory::public_share: return user_dir("XDG_PUBLICSHARE_DIR");
    case BaseDirectory::video: return user_dir("XDG_VIDEOS_DIR");
    case BaseDirectory::template_: return user_dir("XDG_TEMPLATES_DIR");
    case BaseDirectory::desktop: return user_dir("XDG_DESKTOP_DIR");
    case BaseDirectory::resource: return resource_directory();
    // TMPDIR is taken as written; unset or empty gives /tmp.
    case BaseDirectory::temp: return fs::path(env("TMPDIR").value_or("/tmp"));
    case BaseDirectory::app_config: return under(resolve(BaseDirectory::config));
    case BaseDirectory::app_data:
    case BaseDirectory::app_local_data: return under(resolve(BaseDirectory::data));
    case BaseDirectory::app_cache: return under(resolve(BaseDirectory::cache));
    // The log folder is a "logs" folder inside app_data.
    case BaseDirectory::app_log: return under(resolve(BaseDirectory::data), "logs");
    case BaseDirectory::executable: return xdg("XDG_BIN_HOME", ".local/bin");
    case BaseDirectory::font: {
      auto data = resolve(BaseDirectory::data);
      if (!data) return data;
      return *data / "fonts";
    }
    case BaseDirectory::home: return home_dir();
    case BaseDirectory::runtime:
      // There is no fallback for the runtime folder, and its value is not checked for being
      // absolute.
      if (auto r = env("XDG_RUNTIME_DIR")) return fs::path(*r);
      return fail("unknown path: XDG_RUNTIME_DIR is not set");
  }
  // Reached only for a value outside the enumerators, such as one made by a cast.
  return fail("unknown directory");
}

}  // namespace velmora
