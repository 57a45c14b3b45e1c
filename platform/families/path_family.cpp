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

// A well-known directory by the name a page uses for it.
struct DirectoryName {
  // The argument is read as text first, so a non-string gets arg::Text's error. The match is then
  // exact: "appLog" gives app_log, but "AppLog" is unknown.
  Result<BaseDirectory> read(Json& value, std::string_view name, const Call& call) const {
    auto text = arg::Text{}.read(value, name, call);
    if (!text) return std::unexpected(text.error());
    for (auto [n, dir] : directory_names)
      if (n == *text) return dir;
    return fail("unknown directory: " + *text);
  }
};

// These are shared argument lists: one required string "path", or one required list of strings
// "paths".
const auto path_arg = arg::fields(arg::required("path", arg::Text{}));
const auto paths_arg = arg::fields(arg::required("paths", arg::Texts{}));

// A handler of one "path" argument.
auto on_path(Json (*fn)(const std::string&)) {
  // Adapts a plain path function into a command handler. The Call is ignored, and the result
  // cannot fail.
  return [fn](Call&, std::string path) -> Result<Json> { return fn(path); };
}

}  // namespace

CommandSet path_family(Runtime& runtime) {
  CommandSet set;
  // This is the family's only worker command; the rest are pure text arithmetic and run on the
  // main thread.
  set.add_sync("resolve_directory", RunOn::worker,
               arg::fields(arg::required("directory", DirectoryName{}), arg::optional("path", arg::Text{})),
               [&runtime](Call&, BaseDirectory dir, std::optional<std::string> sub) -> Result<Json> {
                 auto base = runtime.paths().resolve(dir);
                 if (!base) return std::unexpected(base.error());
                 // An absent or empty sub path returns the base unchanged, without passing it
                 // through join's normalization.
                 if (!sub || sub->empty()) return base->string();
                 // A sub path that starts with "/" is appended, not substituted: base "/home/u"
                 // with "/etc" becomes "/home/u//etc" and normalizes to "/home/u/etc".
                 return posix_path::join({base->string(), *sub});
               });
  set.add_sync("resolve", RunOn::main, paths_arg, [](Call&, std::vector<std::string> parts) -> Result<Json> {
    std::error_code ec;
    // The current directory is read before looking at the parts, so a failure to read it fails the
    // call even when one of the parts is absolute.
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return fail("the current directory is unknown: " + ec.message());
    return posix_path::resolve(parts, cwd.string());
  });
  // Unlike resolve, join never adds the current directory; a relative input stays relative.
  set.add_sync("join", RunOn::main, paths_arg,
               [](Call&, std::vector<std::string> parts) -> Result<Json> { return posix_path::join(parts); });
  // Each single-path command wraps a captureless lambda, because on_path takes a plain function
  // pointer.
  set.add_sync("normalize", RunOn::main, path_arg, on_path([](const std::string& p) -> Json { return posix_path::normalize(p); }));
  set.add_sync("dirname", RunOn::main, path_arg, on_path([](const std::string& p) -> Json { return posix_path::dirname(p); }));
  set.add_sync("extname", RunOn::main, path_arg, on_path([](const std::string& p) -> Json { return posix_path::extname(p); }));
  set.add_sync("is_absolute", RunOn::main, path_arg,
               on_path([](const std::string& p) -> Json { return posix_path::is_absolute(p); }));
  set.add_sync("basename", RunOn::main, arg::fields(arg::required("path", arg::Text{}), arg::optional("ext", arg::Text{})),
               [](Call&, std::string path, std::optional<std::string> ext) -> Result<Json> {
                 // An absent ext becomes empty, which basename treats as nothing to strip.
                 return posix_path::basename(path, ext.value_or(""));
               });
  return set;
}

}  // namespace velmora
