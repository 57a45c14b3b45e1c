/*
 * Serves the two kinds of file a page holds by resource id: LineReader hands out a text file a
 * chunk of lines at a time, and OpenFile reads and writes raw bytes. Both open through
 * open_admitted, and an opening error reads "cannot open <path>: <reason>". LineReader turns its
 * descriptor into a stdio stream it owns, while OpenFile keeps the descriptor. Reads and writes
 * hold the object's mutex, so calls on one id do not interleave.
 */
#include "plugins/fs/file_resources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "plugins/fs/admitted_open.h"

namespace velmora {
namespace fs = std::filesystem;

namespace {

Error cannot_open(const fs::path& path, std::string_view why) {
  return Error{"cannot open " + path.string() + ": " + std::string(why)};
}

}  // namespace

Result<std::shared_ptr<LineReader>> LineReader::open(const fs::path& resolved) {
  auto fd = open_admitted(resolved, O_RDONLY);
  if (!fd) return std::unexpected(cannot_open(resolved, fd.error().message));
  // A folder opens for reading without complaint and fails only at the
  // first read; it is no text file.
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(cannot_open(resolved, std::strerror(errno)));
  if (S_ISDIR(st.st_mode)) return std::unexpected(cannot_open(resolved, std::strerror(EISDIR)));
  auto reader = std::make_shared<LineReader>();
  // The descriptor is released only once fdopen succeeds, so on failure the UniqueFd still closes
  // it.
  reader->in_.reset(::fdopen(fd->get(), "rb"));
  if (!reader->in_) return std::unexpected(cannot_open(resolved, std::strerror(errno)));
  fd->release();  // the stream owns it now
  return reader;
}

Result<LineReader::Chunk> LineReader::next(std::size_t max_lines, std::size_t max_bytes) {
  std::lock_guard lock(mutex_);
  Chunk chunk;
  std::size_t bytes = 0;
  std::FILE* in = in_.get();
  // Bytes are counted after a line is taken, so a chunk can pass max_bytes by one line: with
  // max_bytes 10 and 8-byte lines, the second line makes 16 and the loop stops with two lines.
  while (!done_ && chunk.lines.size() < max_lines && bytes < max_bytes) {
    std::string line;
    bool any = false;
    int c = 0;
    while ((c = std::getc(in)) != EOF) {
      any = true;
      if (c == '\n') break;
      line.push_back(static_cast<char>(c));
    }
    if (std::ferror(in)) return fail("reading the file failed");
    // Nothing was read at the start of a line, which happens only for an empty file, since the
    // peek below catches the end otherwise.
    if (!any) {
      done_ = true;
      break;
    }
    // This turns a "\r\n" ending into a bare line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    bytes += line.size();
    chunk.lines.push_back(std::move(line));
    // A last line without "\n" still counts; an empty file has no lines.
    if (c == EOF || (c = std::getc(in)) == EOF) {
      if (std::ferror(in)) return fail("reading the file failed");
      done_ = true;
    } else {
      std::ungetc(c, in);
    }
  }
  chunk.done = done_;
  return chunk;
}

Result<std::shared_ptr<OpenFile>> OpenFile::open(const fs::path& resolved, const Mode& m) {
  int flags = 0;
  bool writes = m.write || m.append;
  // Neither write nor append means read-only, even when read is false.
  if (m.read && writes) flags |= O_RDWR;
  else if (writes) flags |= O_WRONLY;
  else flags |= O_RDONLY;
  if (m.append) flags |= O_APPEND;
  // Truncate and create count only when writing; create_new wins over create, and O_EXCL makes the
  // open fail if the file exists.
  if (m.truncate && writes) flags |= O_TRUNC;
  if (m.create_new && writes) flags |= O_CREAT | O_EXCL;
  else if (m.create && writes) flags |= O_CREAT;
  auto fd = open_admitted(resolved, flags, 0644);
  if (!fd) return std::unexpected(cannot_open(resolved, fd.error().message));
  return std::shared_ptr<OpenFile>(new OpenFile(std::move(*fd)));
}

Result<std::vector<std::uint8_t>> OpenFile::read(std::size_t len) {
  std::lock_guard lock(mutex_);
  std::vector<std::uint8_t> out(len);
  std::size_t got = 0;
  while (got < len) {
    auto n = ::read(fd_.get(), out.data() + got, len - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string("reading the file failed: ") + std::strerror(errno));
    // End of file ends the loop, so the result is shorter than len there and empty once nothing is
    // left.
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
    auto n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string("writing the file failed: ") + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Result<std::uint64_t> OpenFile::size() {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return fail(std::string("cannot read the file's size: ") + std::strerror(errno));
  // fstat on the open descriptor, so the size includes writes made through this file.
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace velmora
