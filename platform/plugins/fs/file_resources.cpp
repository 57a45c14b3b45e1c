#include "plugins/fs/file_resources.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora {
namespace fs = std::filesystem;

namespace {

Error os_error(std::string_view what, const fs::path& path, int code) {
  return Error{std::string(what) + " " + path.string() + ": " + std::strerror(code)};
}

}  // namespace

Result<std::shared_ptr<LineReader>> LineReader::open(const fs::path& path) {
  // A stream opens a folder without complaint and only fails (by throwing)
  // on the first read.
  std::error_code ec;
  if (fs::is_directory(path, ec)) return std::unexpected(os_error("cannot open", path, EISDIR));
  auto reader = std::make_shared<LineReader>();
  reader->in_.open(path, std::ios::binary);
  if (!reader->in_) return std::unexpected(os_error("cannot open", path, errno));
  return reader;
}

Result<LineReader::Chunk> LineReader::next(std::size_t max_lines, std::size_t max_bytes) {
  std::lock_guard lock(mutex_);
  Chunk chunk;
  std::size_t bytes = 0;
  std::string line;
  while (!done_ && chunk.lines.size() < max_lines && bytes < max_bytes) {
    if (!std::getline(in_, line)) {
      if (in_.bad()) return fail("reading the file failed");
      done_ = true;
      break;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    bytes += line.size();
    chunk.lines.push_back(std::move(line));
    // A last line without "\n" still counts; an empty file has no lines.
    if (in_.eof() || in_.peek() == std::char_traits<char>::eof()) done_ = true;
  }
  chunk.done = done_;
  return chunk;
}

Result<std::shared_ptr<OpenFile>> OpenFile::open(const fs::path& path, const Mode& m) {
  int flags = O_CLOEXEC;
  bool writes = m.write || m.append;
  if (m.read && writes) flags |= O_RDWR;
  else if (writes) flags |= O_WRONLY;
  else flags |= O_RDONLY;
  if (m.append) flags |= O_APPEND;
  if (m.truncate && writes) flags |= O_TRUNC;
  if (m.create_new && writes) flags |= O_CREAT | O_EXCL;
  else if (m.create && writes) flags |= O_CREAT;
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return std::unexpected(os_error("cannot open", path, errno));
  return std::shared_ptr<OpenFile>(new OpenFile(fd));
}

OpenFile::~OpenFile() { ::close(fd_); }

Result<std::vector<std::uint8_t>> OpenFile::read(std::size_t len) {
  std::lock_guard lock(mutex_);
  std::vector<std::uint8_t> out(len);
  std::size_t got = 0;
  while (got < len) {
    auto n = ::read(fd_, out.data() + got, len - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string("reading the file failed: ") + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

Result<std::size_t> OpenFile::write(const std::vector<std::uint8_t>& bytes) {
  std::lock_guard lock(mutex_);
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string("writing the file failed: ") + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace velmora
