#pragma once
// The file-system plugin's run-time path scope: what the user has picked in
// a dialog or dropped onto the window. Paths are compared after resolving
// "..", "." and symbolic links, so a link cannot lead out of a picked folder.
#include <filesystem>
#include <mutex>
#include <vector>

#include "core/error.h"

namespace velmora {

class PathScope {
 public:
  // A file (or, with recursive, a folder and everything below it).
  void allow(const std::filesystem::path& path, bool recursive);
  // The resolved path when the scope holds it, else "forbidden path: " + path.
  Result<std::filesystem::path> check(const std::filesystem::path& path) const;

 private:
  struct Entry {
    std::filesystem::path path;
    bool recursive;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace velmora
