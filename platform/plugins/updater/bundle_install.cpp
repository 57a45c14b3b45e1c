#include "plugins/updater/bundle_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace velmora {
namespace fs = std::filesystem;
namespace {

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string os_error() { return std::strerror(errno); }

// The entry's path relative to the bundle, or an error for a path that could
// land outside it.
Result<fs::path> safe_relative_path(const char* name) {
  if (!name || !*name) return fail("the update archive holds an entry without a name");
  std::string_view text(name);
  if (text.front() == '/') return fail("the update archive holds an absolute path: " + std::string(text));
  fs::path relative;
  for (const auto& part : fs::path(text)) {
    if (part == "..") return fail("the update archive holds a path that leaves its folder: " + std::string(text));
    if (part.empty() || part == ".") continue;
    relative /= part;
  }
  return relative;
}

Result<void> refuse_special(archive_entry* entry, const char* name) {
  std::string path = name ? name : "";
  if (archive_entry_hardlink(entry)) return fail("the update archive holds a hard link: " + path);
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
      return {};
    case AE_IFLNK:
      return fail("the update archive holds a symbolic link: " + path);
    case AE_IFCHR:
    case AE_IFBLK:
      return fail("the update archive holds a device node: " + path);
    default:
      return fail("the update archive holds a special file: " + path);
  }
}

Result<void> write_file(archive* a, archive_entry* entry, const fs::path& target, std::uint64_t& unpacked,
                        const InstallOptions& options) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail("cannot create " + target.parent_path().string() + ": " + ec.message());
  // Owner may always read and write; nobody gets set-id bits or group/other write.
  auto mode = static_cast<mode_t>((archive_entry_perm(entry) & 0755) | 0600);
  Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return fail("cannot create " + target.string() + ": " + os_error());
  std::vector<char> buffer(1 << 16);
  for (;;) {
    la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
    if (n < 0) return fail(std::string("the update archive is damaged: ") + archive_error_string(a));
    if (n == 0) break;
    unpacked += static_cast<std::uint64_t>(n);
    if (unpacked > options.max_unpacked_bytes)
      return fail("the update archive unpacks to more than " + std::to_string(options.max_unpacked_bytes) + " bytes");
    for (la_ssize_t done = 0; done < n;) {
      auto w = ::write(fd.get(), buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fail("cannot write " + target.string() + ": " + os_error());
      done += w;
    }
  }
  if (::fchmod(fd.get(), mode) != 0 || ::close(fd.release()) != 0)
    return fail("cannot finish " + target.string() + ": " + os_error());
  return {};
}

// Removes the staging folder unless the swap has taken it over.
class StagingGuard {
 public:
  explicit StagingGuard(fs::path path) : path_(std::move(path)) {}
  StagingGuard(const StagingGuard&) = delete;
  StagingGuard& operator=(const StagingGuard&) = delete;
  ~StagingGuard() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Result<fs::path> make_staging(const fs::path& installation) {
  std::string pattern = (installation.parent_path() / ("." + installation.filename().string() + ".update-XXXXXX"));
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) return fail("cannot create a staging folder beside " + installation.string() + ": " + os_error());
  return fs::path(buffer.data());
}

// The bundle is the staging folder itself when the program is at its top,
// else the one folder in it (archives often hold the bundle's folder).
fs::path bundle_root(const fs::path& staging, const fs::path& required_file) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(staging / required_file, ec))) return staging;
  fs::directory_iterator it(staging, ec), end;
  if (ec || it == end) return staging;
  fs::path only = it->path();
  bool is_dir = it->is_directory(ec) && !it->is_symlink(ec);
  if (++it != end || !is_dir) return staging;
  return only;
}

// Exchanges the two folders in one step where the file system can; else
// two renames, undone when the second fails.
Result<void> swap_in(const fs::path& fresh, const fs::path& installation) {
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, installation.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return fail("cannot swap in the new installation: " + os_error());
  fs::path aside = fresh.string() + ".previous";
  if (::rename(installation.c_str(), aside.c_str()) != 0)
    return fail("cannot move the old installation aside: " + os_error());
  if (::rename(fresh.c_str(), installation.c_str()) != 0) {
    std::string why = os_error();
    ::rename(aside.c_str(), installation.c_str());
    return fail("cannot move the new installation in place: " + why);
  }
  ::rename(aside.c_str(), fresh.c_str());  // so the staging clean-up removes the old installation
  return {};
}

}  // namespace

Result<void> unpack_bundle(std::span<const std::uint8_t> data, const fs::path& into, const InstallOptions& options) {
  std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
  if (!a) return fail("out of memory for the update archive");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), data.data(), data.size()) != ARCHIVE_OK)
    return fail(std::string("the update archive is not a gzip-compressed tar: ") + archive_error_string(a.get()));
  std::uint64_t unpacked = 0;
  std::uint64_t entries = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(a.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK)
      return fail(std::string("the update archive is damaged: ") + archive_error_string(a.get()));
    if (archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP)
      return fail("the update archive is not gzip-compressed");
    if (++entries > options.max_entries)
      return fail("the update archive holds more than " + std::to_string(options.max_entries) + " entries");
    const char* name = archive_entry_pathname(entry);
    auto relative = safe_relative_path(name);
    if (!relative) return std::unexpected(relative.error());
    if (auto ok = refuse_special(entry, name); !ok) return ok;
    if (relative->empty()) continue;  // "./" itself
    fs::path target = into / *relative;
    if (archive_entry_filetype(entry) == AE_IFDIR) {
      std::error_code ec;
      fs::create_directories(target, ec);
      if (ec) return fail("cannot create " + target.string() + ": " + ec.message());
      continue;
    }
    if (auto ok = write_file(a.get(), entry, target, unpacked, options); !ok) return ok;
  }
  return {};
}

Result<void> install_bundle(std::span<const std::uint8_t> archive, const fs::path& installation,
                            const InstallOptions& options) {
  struct stat old {};
  if (::lstat(installation.c_str(), &old) != 0 || !S_ISDIR(old.st_mode))
    return fail("the installation folder is missing: " + installation.string());
  auto made = make_staging(installation);
  if (!made) return std::unexpected(made.error());
  StagingGuard staging(*made);
  if (auto ok = unpack_bundle(archive, staging.path(), options); !ok) return ok;

  fs::path fresh = bundle_root(staging.path(), options.required_file);
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(fresh / options.required_file, ec)))
    return fail("the update archive holds no " + options.required_file.string() + ": it is not an application bundle");
  if (::chmod(fresh.c_str(), old.st_mode & 07777) != 0)
    return fail("cannot set the permissions of the new installation: " + os_error());
  return swap_in(fresh, installation);
}

}  // namespace velmora
