// "plugin:path|…": per-user directories and path arithmetic on POSIX paths.
#include <filesystem>

#include "families/families_internal.h"
#include "families/posix_path.h"

namespace velmora {
namespace {

// The names a page uses for the well-known directories.
constexpr std::pair<std::string_view, BaseDirectory> directory_names[] = {
    {"audio", BaseDirectory::audio},
    {"cache", BaseDirectory::cache},
    {"config", BaseDirectory::config},
    {"data", BaseDirectory::data},
    {"localData", BaseDirectory::local_data},
    {"document", BaseDirectory::document},
    {"download", BaseDirectory::download},
    {"picture", BaseDirectory::picture},
    {"public", BaseDirectory::public_share},
    {"video", BaseDirectory::video},
    {"resource", BaseDirectory::resource},
    {"temp", BaseDirectory::temp},
    {"appConfig", BaseDirectory::app_config},
    {"appData", BaseDirectory::app_data},
    {"appLocalData", BaseDirectory::app_local_data},
    {"appCache", BaseDirectory::app_cache},
    {"appLog", BaseDirectory::app_log},
    {"desktop", BaseDirectory::desktop},
    {"executable", BaseDirectory::executable},
    {"font", BaseDirectory::font},
    {"home", BaseDirectory::home},
    {"runtime", BaseDirectory::runtime},
    {"template", BaseDirectory::template_},
};

Result<std::vector<std::string>> arg_string_list(const Call& call, std::string_view name) {
  auto it = call.args.find(name);
  if (it == call.args.end() || it->is_null())
    return fail("invalid args for command: missing required key " + std::string(name));
  if (!it->is_array()) return fail("invalid args for command: " + std::string(name) + " must be an array of strings");
  std::vector<std::string> out;
  for (const auto& v : *it) {
    if (!v.is_string()) return fail("invalid args for command: " + std::string(name) + " must be an array of strings");
    out.push_back(v.get<std::string>());
  }
  return out;
}

// A handler of one "path" argument.
std::function<Result<Json>(Call&)> on_path(std::function<Json(const std::string&)> fn) {
  return [fn = std::move(fn)](Call& call) -> Result<Json> {
    auto path = arg_string(call, "path");
    if (!path) return std::unexpected(path.error());
    return fn(*path);
  };
}

Result<BaseDirectory> directory_by_name(std::string_view name) {
  for (auto [n, dir] : directory_names)
    if (n == name) return dir;
  return fail("unknown directory: " + std::string(name));
}

}  // namespace

CommandSet path_family(Runtime& runtime) {
  CommandSet set;
  set.add_sync("resolve_directory", RunOn::worker, [&runtime](Call& call) -> Result<Json> {
    auto name = arg_string(call, "directory");
    if (!name) return std::unexpected(name.error());
    auto sub = arg_optional_string(call, "path");
    if (!sub) return std::unexpected(sub.error());
    auto dir = directory_by_name(*name);
    if (!dir) return std::unexpected(dir.error());
    auto base = runtime.paths().resolve(*dir);
    if (!base) return std::unexpected(base.error());
    if (!*sub || (*sub)->empty()) return base->string();
    return posix_path::join({base->string(), **sub});
  });
  set.add_sync("resolve", RunOn::main, [](Call& call) -> Result<Json> {
    auto parts = arg_string_list(call, "paths");
    if (!parts) return std::unexpected(parts.error());
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return fail("the current directory is unknown: " + ec.message());
    return posix_path::resolve(*parts, cwd.string());
  });
  set.add_sync("join", RunOn::main, [](Call& call) -> Result<Json> {
    auto parts = arg_string_list(call, "paths");
    if (!parts) return std::unexpected(parts.error());
    return posix_path::join(*parts);
  });
  set.add_sync("normalize", RunOn::main, on_path([](const std::string& p) -> Json { return posix_path::normalize(p); }));
  set.add_sync("dirname", RunOn::main, on_path([](const std::string& p) -> Json { return posix_path::dirname(p); }));
  set.add_sync("extname", RunOn::main, on_path([](const std::string& p) -> Json { return posix_path::extname(p); }));
  set.add_sync("is_absolute", RunOn::main,
               on_path([](const std::string& p) -> Json { return posix_path::is_absolute(p); }));
  set.add_sync("basename", RunOn::main, [](Call& call) -> Result<Json> {
    auto path = arg_string(call, "path");
    if (!path) return std::unexpected(path.error());
    auto ext = arg_optional_string(call, "ext");
    if (!ext) return std::unexpected(ext.error());
    return posix_path::basename(*path, ext->value_or(""));
  });
  return set;
}

}  // namespace velmora
