/*
 * Writes a file so that a crash leaves either its old or its new contents, and clears the
 * temporary files an interrupted write leaves behind. Both sides share one naming scheme:
 * ".<name>." followed by six characters chosen by mkostemp. That lets remove_stale_temporaries
 * recognise exactly the names write_file_atomically creates.
 */
#include "plugins/store/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/unique_fd.h"

namespace velmora {
namespace fs = std::filesystem;

namespace {

std::unexpected<Error> os_error(std::string_view what, const fs::path& path) {
  return fail(std::string(what) + " " + path.string() + ": " + std::strerror(errno));
}

// mkostemp fills the six X with letters and digits.
constexpr std::string_view temp_suffix = "XXXXXX";

std::string temporary_prefix(const fs::path& file) { return "." + file.filename().string() + "."; }

// Example: for "data.json" the prefix is ".data.json.", so only names of 11 + 6 = 17 characters
// with six letters or digits after the prefix match.
bool is_temporary_of(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + temp_suffix.size() || !name.starts_with(prefix)) return false;
  for (char c : std::string_view(name).substr(prefix.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace

Result<void> write_file_atomically(const fs::path& file, std::string_view contents, const FlushToDisk& flush) {
  const fs::path dir = file.parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("cannot create " + dir.string() + ": " + ec.message());

  std::string temp = (dir / (temporary_prefix(file) + std::string(temp_suffix))).string();
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return os_error("cannot create a temporary file in", dir);
  // Runs on every early return, so a failed write, flush, close or rename removes the temporary
  // file; once renamed, the path names the real file and must stay.
  struct Cleanup {  // the temporary file goes unless it became the real one
    std::string path;
    bool keep = false;
    ~Cleanup() {
      if (!keep) ::unlink(path.c_str());
    }
  } cleanup{temp};

  for (std::size_t done = 0; done < contents.size();) {
    auto n = ::write(fd.get(), contents.data() + done, contents.size() - done);
    // Loops because write may take fewer bytes than asked; a call interrupted by a signal is
    // retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error("cannot write", temp);
    done += static_cast<std::size_t>(n);
  }
  // Flushed and closed before the rename, so the file's name never points at data that is still
  // only in memory.
  if (flush(fd.get()) != 0) return os_error("cannot flush", temp);
  if (!fd.close()) return os_error("cannot close", temp);
  if (::rename(temp.c_str(), file.c_str()) != 0) return os_error("cannot replace", file);
  cleanup.keep = true;

  // The rename itself is durable only once the directory is flushed.
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd) flush(dir_fd.get());
  return {};
}

void remove_stale_temporaries(const fs::path& file) {
  const std::string prefix = temporary_prefix(file);
  std::error_code ec;
  for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_temporary_of(it->path().filename().string(), prefix)) continue;
    // Only plain files: a folder or a link of that name is not ours.
    std::error_code kept;
    if (fs::is_regular_file(it->symlink_status(kept))) fs::remove(it->path(), kept);
  }
}

}  // namespace velmora
