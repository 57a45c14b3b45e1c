#include "plugins/fs/fs_commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "core/table_scope.h"
#include "plugins/fs/admitted_open.h"
#include "plugins/fs/file_resources.h"

namespace velmora {
namespace fs = std::filesystem;

namespace {

// What one read_text_file_lines_next call returns at most.
constexpr std::size_t lines_per_chunk = 1000;
constexpr std::size_t bytes_per_chunk = 1 << 20;
// The largest single read on an open file.
constexpr std::size_t max_read = 64u << 20;

// A call that names a path: "path", under options.baseDir (a directory
// variable such as "$DOCUMENT") when given, or with a directory variable as
// its first component. The options a command takes besides baseDir follow
// it; any other option is refused.
template <class... F>
auto path_fields(F... options) {
  return arg::fields(arg::object("options", arg::optional("baseDir", arg::DirectoryVariable{}), options...),
                     arg::required("path", arg::Text{}));
}
const auto plain_path = path_fields();
using PlainOptions = std::tuple<std::optional<BaseDirectory>>;

// The absolute path a call names, once authorized.
Result<fs::path> authorized(Runtime& runtime, const Call& call,
                            const std::optional<BaseDirectory>& base, const std::string& path) {
  Result<fs::path> requested = base ? runtime.paths().resolve(*base) : expand_directory_variable(path, runtime.paths());
  if (!requested) return std::unexpected(requested.error());
  return runtime.granted_paths().authorize(call, base ? *requested / path : *requested);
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

}  // namespace

void add_fs_commands(Runtime& runtime, CommandSet& commands) {
  commands.add_sync("exists", RunOn::worker, plain_path,
                    [&runtime](Call& call, PlainOptions opts, std::string path) -> Result<Json> {
                      auto allowed = authorized(runtime, call, std::get<0>(opts), path);
                      if (!allowed) return std::unexpected(allowed.error());
                      return open_admitted(*allowed, O_PATH).has_value();
                    });

  commands.add_sync("mkdir", RunOn::worker, path_fields(arg::defaulted("recursive", arg::Flag{}, false)),
                    [&runtime](Call& call, auto opts, std::string path) -> Result<Json> {
                      auto& [base, recursive] = opts;
                      auto allowed = authorized(runtime, call, base, path);
                      if (!allowed) return std::unexpected(allowed.error());
                      if (auto made = make_admitted_directory(*allowed, recursive); !made)
                        return fail("cannot create directory " + allowed->string() + ": " + made.error().message);
                      return nullptr;
                    });

  // Entries are looked at from the opened folder, so they are the ones of
  // the folder that was admitted.
  commands.add_sync("read_dir", RunOn::worker, plain_path,
                    [&runtime](Call& call, PlainOptions opts, std::string path) -> Result<Json> {
    auto allowed = authorized(runtime, call, std::get<0>(opts), path);
    if (!allowed) return std::unexpected(allowed.error());
    auto cannot_read = [&allowed](std::string_view why) {
      return fail("cannot read directory " + allowed->string() + ": " + std::string(why));
    };
    auto fd = open_admitted(*allowed, O_RDONLY | O_DIRECTORY);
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

  commands.add("read_file", RunOn::worker, plain_path, [&runtime](Call&& call, PlainOptions opts, std::string path) {
    auto allowed = authorized(runtime, call, std::get<0>(opts), path);
    auto data = allowed ? read_whole(*allowed) : std::unexpected(allowed.error());
    if (!data) return call.reply.reject(data.error().message);
    call.reply.resolve_bytes(std::move(*data));
  });

  // Text is returned as a string; bytes that are not UTF-8 become U+FFFD, as
  // a page's TextDecoder would make them.
  commands.add_sync("read_text_file", RunOn::worker, plain_path,
                    [&runtime](Call& call, PlainOptions opts, std::string path) -> Result<Json> {
    auto allowed = authorized(runtime, call, std::get<0>(opts), path);
    if (!allowed) return std::unexpected(allowed.error());
    auto data = read_whole(*allowed);
    if (!data) return std::unexpected(data.error());
    return std::string(data->begin(), data->end());
  });

  commands.add_sync("read_text_file_lines", RunOn::worker, plain_path,
                    [&runtime](Call& call, PlainOptions opts, std::string path) -> Result<Json> {
    auto allowed = authorized(runtime, call, std::get<0>(opts), path);
    if (!allowed) return std::unexpected(allowed.error());
    auto reader = LineReader::open(*allowed);
    if (!reader) return std::unexpected(reader.error());
    return runtime.resources().add(call.caller, std::move(*reader));
  });

  // A finished reader is closed here, so a page that reads to the end
  // leaves nothing behind.
  commands.add_sync("read_text_file_lines_next", RunOn::worker, arg::fields(arg::required("rid", arg::Rid{})),
                    [&runtime](Call&, std::uint32_t rid) -> Result<Json> {
    auto reader = runtime.resources().get<LineReader>(rid);
    if (!reader) return std::unexpected(reader.error());
    auto chunk = (*reader)->next(lines_per_chunk, bytes_per_chunk);
    if (!chunk) return std::unexpected(chunk.error());
    if (chunk->done) (void)runtime.resources().close(rid);
    return Json{{"lines", chunk->lines}, {"done", chunk->done}};
  });

  // open and create hand out the file ids that read and write work on.
  auto mode_flag = [](std::string_view name) { return arg::defaulted(name, arg::Flag{}, false); };
  commands.add_sync("open", RunOn::worker,
                    path_fields(mode_flag("read"), mode_flag("write"), mode_flag("append"), mode_flag("truncate"),
                                mode_flag("create"), mode_flag("createNew")),
                    [&runtime](Call& call, auto opts, std::string path) -> Result<Json> {
    auto& [base, read, write, append, truncate, create, create_new] = opts;
    auto allowed = authorized(runtime, call, base, path);
    if (!allowed) return std::unexpected(allowed.error());
    OpenFile::Mode mode{.read = read || (!write && !append), .write = write, .append = append, .truncate = truncate,
                        .create = create, .create_new = create_new};
    auto file = OpenFile::open(*allowed, mode);
    if (!file) return std::unexpected(file.error());
    return runtime.resources().add(call.caller, std::move(*file));
  });

  commands.add_sync("create", RunOn::worker, plain_path,
                    [&runtime](Call& call, PlainOptions opts, std::string path) -> Result<Json> {
    auto allowed = authorized(runtime, call, std::get<0>(opts), path);
    if (!allowed) return std::unexpected(allowed.error());
    auto file = OpenFile::open(*allowed, {.read = true, .write = true, .truncate = true, .create = true});
    if (!file) return std::unexpected(file.error());
    return runtime.resources().add(call.caller, std::move(*file));
  });

  commands.add("read", RunOn::worker, arg::fields(arg::required("rid", arg::Rid{}), arg::required("len", arg::Count{})),
               [&runtime](Call&& call, std::uint32_t rid, std::uint64_t len) {
    auto file = len <= max_read ? runtime.resources().get<OpenFile>(rid)
                                : fail(invalid_args("len must be at most " + std::to_string(max_read)));
    auto data = file ? (*file)->read(len) : std::unexpected(file.error());
    if (!data) return call.reply.reject(data.error().message);
    call.reply.resolve_bytes(std::move(*data));
  });

  // The bytes come as the raw request body, the file id in the "rid" header.
  commands.add_raw("write", RunOn::worker, [&runtime](Call& call) -> Result<Json> {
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
