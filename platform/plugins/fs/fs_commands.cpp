#include "plugins/fs/fs_commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "core/table_scope.h"
#include "plugins/fs/admitted_open.h"
#include "plugins/fs/file_resources.h"
#include "plugins/fs/fs_plugin.h"

namespace velmora {
namespace fs = std::filesystem;

namespace {

// What one read_text_file_lines_next call returns at most.
constexpr std::size_t lines_per_chunk = 1000;
constexpr std::size_t bytes_per_chunk = 1 << 20;
// The largest single read on an open file.
constexpr std::size_t max_read = 64u << 20;

// The call's "options" object; keys the command does not know are refused.
Result<Json> options(const Call& call, std::initializer_list<std::string_view> known) {
  auto it = call.args.find("options");
  if (it == call.args.end() || it->is_null()) return Json::object();
  if (!it->is_object()) return fail(invalid_args("options must be an object"));
  if (auto ok = only_known_keys(*it, known); !ok) return std::unexpected(ok.error());
  return *it;
}

Result<bool> flag(const Json& opts, const char* name) {
  auto it = opts.find(name);
  if (it == opts.end() || it->is_null()) return false;
  if (!it->is_boolean()) return fail(invalid_args(std::string(name) + " must be a boolean"));
  return it->get<bool>();
}

// The absolute path a call names: "path", under options.baseDir (a
// directory variable such as "$DOCUMENT") when given, or with a directory
// variable as its first component.
Result<fs::path> requested_path(const Call& call, const Json& opts, const PathService& paths) {
  auto path = arg_string(call, "path");
  if (!path) return std::unexpected(path.error());
  auto base = opts.find("baseDir");
  if (base == opts.end() || base->is_null()) return expand_directory_variable(*path, paths);
  if (!base->is_string()) return fail(invalid_args("baseDir must be a string"));
  auto dir = directory_variable(base->get_ref<const std::string&>());
  if (!dir) return fail(invalid_args("unknown baseDir " + base->get<std::string>()));
  auto root = paths.resolve(*dir);
  if (!root) return std::unexpected(root.error());
  return *root / *path;
}

struct PathCall {
  Json opts;
  fs::path path;  // authorized and resolved
};

// The options of a call that names a path, and that path once authorized.
Result<PathCall> path_call(const FsPlugin& plugin, const Runtime& runtime, const Call& call,
                           std::initializer_list<std::string_view> known) {
  auto opts = options(call, known);
  if (!opts) return std::unexpected(opts.error());
  auto path = requested_path(call, *opts, runtime.paths());
  if (!path) return std::unexpected(path.error());
  auto allowed = plugin.authorize(call, *path);
  if (!allowed) return std::unexpected(allowed.error());
  return PathCall{std::move(*opts), std::move(*allowed)};
}

// A whole file, read through the same descriptor code as open files, so a
// folder or an unreadable file is an error with the system's reason.
Result<std::vector<std::uint8_t>> read_whole(const fs::path& path) {
  auto file = OpenFile::open(path, {.read = true});
  if (!file) return std::unexpected(file.error());
  std::vector<std::uint8_t> data;
  for (;;) {
    auto chunk = (*file)->read(1 << 20);
    if (!chunk) return std::unexpected(chunk.error());
    if (chunk->empty()) return data;
    data.insert(data.end(), chunk->begin(), chunk->end());
  }
}

Result<std::uint32_t> header_rid(const Call& call) {
  auto it = call.headers.find("rid");
  if (it == call.headers.end()) return fail(invalid_args("missing rid header"));
  std::uint32_t rid = 0;
  auto [end, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), rid);
  if (ec != std::errc{} || end != it->second.data() + it->second.size()) return fail(invalid_args("rid must be a number"));
  return rid;
}

Result<std::uint32_t> arg_rid(const Call& call) {
  auto rid = arg_u64(call, "rid");
  if (!rid) return std::unexpected(rid.error());
  if (*rid > UINT32_MAX) return fail("resource id " + std::to_string(*rid) + " is invalid");
  return static_cast<std::uint32_t>(*rid);
}

}  // namespace

void add_fs_commands(FsPlugin& plugin, Runtime& runtime, CommandSet& commands) {
  commands.add_sync("exists", RunOn::worker, [&plugin, &runtime](Call& call) -> Result<Json> {
    auto pc = path_call(plugin, runtime, call, {"baseDir"});
    if (!pc) return std::unexpected(pc.error());
    return open_admitted(pc->path, O_PATH).has_value();
  });

  commands.add_sync("mkdir", RunOn::worker, [&plugin, &runtime](Call& call) -> Result<Json> {
    auto pc = path_call(plugin, runtime, call, {"baseDir", "recursive"});
    if (!pc) return std::unexpected(pc.error());
    auto recursive = flag(pc->opts, "recursive");
    if (!recursive) return std::unexpected(recursive.error());
    if (auto made = make_admitted_directory(pc->path, *recursive); !made)
      return fail("cannot create directory " + pc->path.string() + ": " + made.error().message);
    return nullptr;
  });

  // Entries are looked at from the opened folder, so they are the ones of
  // the folder that was admitted.
  commands.add_sync("read_dir", RunOn::worker, [&plugin, &runtime](Call& call) -> Result<Json> {
    auto pc = path_call(plugin, runtime, call, {"baseDir"});
    if (!pc) return std::unexpected(pc.error());
    auto cannot_read = [&pc](std::string_view why) {
      return fail("cannot read directory " + pc->path.string() + ": " + std::string(why));
    };
    auto fd = open_admitted(pc->path, O_RDONLY | O_DIRECTORY);
    if (!fd) return cannot_read(fd.error().message);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd->get()), ::closedir);
    if (!dir) return cannot_read(std::strerror(errno));
    fd->release();  // the stream owns it now
    Json entries = Json::array();
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) return cannot_read(std::strerror(errno));
        break;
      }
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // What a link leads to counts for isDirectory and isFile, as elsewhere.
      struct stat target {}, self {};
      bool followed = ::fstatat(::dirfd(dir.get()), entry->d_name, &target, 0) == 0;
      bool seen = ::fstatat(::dirfd(dir.get()), entry->d_name, &self, AT_SYMLINK_NOFOLLOW) == 0;
      entries.push_back({{"name", name},
                         {"isDirectory", followed && S_ISDIR(target.st_mode)},
                         {"isFile", followed && S_ISREG(target.st_mode)},
                         {"isSymlink", seen && S_ISLNK(self.st_mode)}});
    }
    std::sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) { return a["name"] < b["name"]; });
    return entries;
  });

  commands.add("read_file", RunOn::worker, [&plugin, &runtime](Call&& call) {
    auto pc = path_call(plugin, runtime, call, {"baseDir"});
    auto data = pc ? read_whole(pc->path) : std::unexpected(pc.error());
    if (!data) return call.reply.reject(data.error().message);
    call.reply.resolve_bytes(*data);
  });

  // Text is returned as a string; bytes that are not UTF-8 become U+FFFD, as
  // a page's TextDecoder would make them.
  commands.add_sync("read_text_file", RunOn::worker, [&plugin, &runtime](Call& call) -> Result<Json> {
    auto pc = path_call(plugin, runtime, call, {"baseDir"});
    if (!pc) return std::unexpected(pc.error());
    auto data = read_whole(pc->path);
    if (!data) return std::unexpected(data.error());
    return std::string(data->begin(), data->end());
  });

  commands.add_sync("read_text_file_lines", RunOn::worker, [&plugin, &runtime](Call& call) -> Result<Json> {
    auto pc = path_call(plugin, runtime, call, {"baseDir"});
    if (!pc) return std::unexpected(pc.error());
    auto reader = LineReader::open(pc->path);
    if (!reader) return std::unexpected(reader.error());
    return runtime.resources().add(call.caller.webview_label, std::move(*reader));
  });

  // A finished reader is closed here, so a page that reads to the end
  // leaves nothing behind.
  commands.add_sync("read_text_file_lines_next", RunOn::worker, [&runtime](Call& call) -> Result<Json> {
    auto rid = arg_rid(call);
    if (!rid) return std::unexpected(rid.error());
    auto reader = runtime.resources().get<LineReader>(*rid);
    if (!reader) return std::unexpected(reader.error());
    auto chunk = (*reader)->next(lines_per_chunk, bytes_per_chunk);
    if (!chunk) return std::unexpected(chunk.error());
    if (chunk->done) (void)runtime.resources().close(*rid);
    return Json{{"lines", chunk->lines}, {"done", chunk->done}};
  });

  // open and create hand out the file ids that read and write work on.
  commands.add_sync("open", RunOn::worker, [&plugin, &runtime](Call& call) -> Result<Json> {
    auto pc = path_call(plugin, runtime, call, {"baseDir", "read", "write", "append", "truncate", "create", "createNew"});
    if (!pc) return std::unexpected(pc.error());
    OpenFile::Mode mode;
    for (auto [name, field] : {std::pair{"read", &mode.read}, {"write", &mode.write}, {"append", &mode.append},
                               {"truncate", &mode.truncate}, {"create", &mode.create}, {"createNew", &mode.create_new}}) {
      auto v = flag(pc->opts, name);
      if (!v) return std::unexpected(v.error());
      *field = *v;
    }
    if (!mode.write && !mode.append) mode.read = true;
    auto file = OpenFile::open(pc->path, mode);
    if (!file) return std::unexpected(file.error());
    return runtime.resources().add(call.caller.webview_label, std::move(*file));
  });

  commands.add_sync("create", RunOn::worker, [&plugin, &runtime](Call& call) -> Result<Json> {
    auto pc = path_call(plugin, runtime, call, {"baseDir"});
    if (!pc) return std::unexpected(pc.error());
    auto file = OpenFile::open(pc->path, {.read = true, .write = true, .truncate = true, .create = true});
    if (!file) return std::unexpected(file.error());
    return runtime.resources().add(call.caller.webview_label, std::move(*file));
  });

  commands.add("read", RunOn::worker, [&runtime](Call&& call) {
    auto rid = arg_rid(call);
    auto len = rid ? arg_u64(call, "len") : std::unexpected(rid.error());
    if (len && *len > max_read) len = fail(invalid_args("len must be at most " + std::to_string(max_read)));
    auto file = len ? runtime.resources().get<OpenFile>(*rid) : std::unexpected(len.error());
    auto data = file ? (*file)->read(*len) : std::unexpected(file.error());
    if (!data) return call.reply.reject(data.error().message);
    call.reply.resolve_bytes(*data);
  });

  // The bytes come as the raw request body, the file id in the "rid" header.
  commands.add_sync("write", RunOn::worker, [&runtime](Call& call) -> Result<Json> {
    if (!call.raw_body) return fail(invalid_args("write takes the bytes as a raw body"));
    auto rid = header_rid(call);
    if (!rid) return std::unexpected(rid.error());
    auto file = runtime.resources().get<OpenFile>(*rid);
    if (!file) return std::unexpected(file.error());
    auto written = (*file)->write(call.raw);
    if (!written) return std::unexpected(written.error());
    return *written;
  });
}

}  // namespace velmora
