#include "plugins/fs/admitted_open.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace velmora {
namespace fs = std::filesystem;
namespace {

// Inside this file errors are errno values; the public functions turn them
// into the system's text.
template <class T>
using Walked = std::expected<T, int>;

Error reason(int code) { return Error{std::strerror(code)}; }

struct Parts {
  std::vector<std::string> names;
  bool folder = false;  // written with a trailing "/"
};

Walked<Parts> split(const fs::path& resolved) {
  if (!resolved.is_absolute()) return std::unexpected(EINVAL);
  Parts parts;
  for (const auto& part : resolved.relative_path()) {
    auto name = part.string();
    if (name.empty()) {
      parts.folder = true;
      continue;
    }
    // A resolved path has none; one here would step outside what was checked.
    if (name == "." || name == "..") return std::unexpected(EINVAL);
    parts.names.push_back(std::move(name));
  }
  return parts;
}

// One entry of an opened folder, never through a link. O_NOFOLLOW alone
// lets O_PATH open the link itself, so that case is looked at too.
Walked<UniqueFd> open_entry(int dir, const std::string& name, int flags, mode_t mode, bool must_be_folder) {
  UniqueFd fd(::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(errno);
  if ((flags & O_PATH) != 0) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
    if (S_ISLNK(st.st_mode)) return std::unexpected(ELOOP);
    if (must_be_folder && !S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
  }
  return fd;
}

Walked<UniqueFd> open_folder(int dir, const std::string& name) { return open_entry(dir, name, O_PATH, 0, true); }

// The folder that `names` lead to from "/"; with `make`, missing ones are
// created on the way.
Walked<UniqueFd> walk(std::span<const std::string> names, bool make) {
  UniqueFd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(errno);
  for (const auto& name : names) {
    auto next = open_folder(dir.get(), name);
    if (!next && next.error() == ENOENT && make) {
      if (::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
      next = open_folder(dir.get(), name);
    }
    if (!next) return std::unexpected(next.error());
    dir = std::move(*next);
  }
  return dir;
}

}  // namespace

Result<UniqueFd> open_admitted(const fs::path& resolved, int flags, mode_t mode) {
  auto parts = split(resolved);
  if (!parts) return std::unexpected(reason(parts.error()));
  if (parts->folder) flags |= O_DIRECTORY;
  if (parts->names.empty()) {
    UniqueFd root(::open("/", flags | O_CLOEXEC, mode));
    if (!root) return std::unexpected(reason(errno));
    return root;
  }
  std::span<const std::string> names(parts->names);
  auto dir = walk(names.first(names.size() - 1), false);
  if (!dir) return std::unexpected(reason(dir.error()));
  auto fd = open_entry(dir->get(), names.back(), flags, mode, parts->folder);
  if (!fd) return std::unexpected(reason(fd.error()));
  return std::move(*fd);
}

Result<void> make_admitted_directory(const fs::path& resolved, bool parents) {
  auto parts = split(resolved);
  if (!parts) return std::unexpected(reason(parts.error()));
  if (parts->names.empty()) return parents ? Result<void>{} : std::unexpected(reason(EEXIST));
  std::span<const std::string> names(parts->names);
  auto dir = walk(names.first(names.size() - 1), parents);
  if (!dir) return std::unexpected(reason(dir.error()));
  if (::mkdirat(dir->get(), names.back().c_str(), 0777) == 0) return {};
  int code = errno;
  if (code == EEXIST && parents) {
    auto existing = open_folder(dir->get(), names.back());
    if (existing) return {};
    code = existing.error() == ENOTDIR ? EEXIST : existing.error();
  }
  return std::unexpected(reason(code));
}

}  // namespace velmora
