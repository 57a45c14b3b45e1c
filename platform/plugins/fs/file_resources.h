#pragma once
// Files that a page holds by resource id between calls.
// Both open their file through open_admitted: the path must have passed the
// scope check.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/hubs.h"
#include "core/json.h"
#include "core/unique_fd.h"

namespace velmora {

// A text file read a chunk of lines at a time.
class LineReader final : public Resource {
 public:
  static Result<std::shared_ptr<LineReader>> open(const std::filesystem::path& resolved);
  // Up to `max_lines` lines (fewer when `max_bytes` is reached first), without
  // their "\n" or "\r\n"; `done` once the file is exhausted.
  struct Chunk {
    std::vector<std::string> lines;
    bool done = false;
  };
  Result<Chunk> next(std::size_t max_lines, std::size_t max_bytes);

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::mutex mutex_;
  std::unique_ptr<std::FILE, Closer> in_;
  bool done_ = false;
};

// A file opened for reading and/or writing.
class OpenFile final : public Resource {
 public:
  struct Mode {
    bool read = false, write = false, append = false, truncate = false, create = false, create_new = false;
  };
  static Result<std::shared_ptr<OpenFile>> open(const std::filesystem::path& resolved, const Mode& mode);

  // At most `len` bytes from the current position; empty at the end.
  Result<std::vector<std::uint8_t>> read(std::size_t len);
  // Writes all of `bytes`; returns how many that was.
  Result<std::size_t> write(const std::vector<std::uint8_t>& bytes);
  // The file's size now.
  Result<std::uint64_t> size();

 private:
  explicit OpenFile(UniqueFd fd) : fd_(std::move(fd)) {}
  std::mutex mutex_;
  UniqueFd fd_;
};

}  // namespace velmora
