#pragma once
// A set of allowed files and folders, compared after resolving "..", "."
// and symbolic links, so a link cannot lead out of an allowed folder. It
// holds what the user has picked or dropped, and the folders that the store
// and SQL confine their files to.
#include <filesystem>
#include <mutex>
#include <vector>

#include "core/error.h"

namespace velmora {

// The form in which paths are compared: absolute, with "." and ".." gone
// and every symbolic link of the part that exists followed; a path that does
// not exist yet keeps its missing tail as written (a trailing "/" included,
// which callers use to tell a folder name from a file name). Empty when the
// path is relative or cannot be resolved (a component that cannot be read).
std::filesystem::path resolve_for_scope(const std::filesystem::path& path);

// The refusal every command gives for a path outside the scope.
Error forbidden_path(const std::filesystem::path& path);

class PathScope {
 public:
  // A file (or, with recursive, a folder and everything below it).
  void allow(const std::filesystem::path& path, bool recursive);
  // The resolved path when the scope holds it, else "forbidden path: " + path.
  Result<std::filesystem::path> check(const std::filesystem::path& path) const;
  // Whether the scope holds a path already in resolved form.
  bool holds(const std::filesystem::path& resolved) const;

 private:
  struct Entry {
    std::filesystem::path path;
    bool recursive;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace velmora
