#include "plugins/updater/bundle_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/unique_fd.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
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

// Modes are set outright, never left to the umask: a folder or program that
// another user could write to is one they could replace before the next
// launch runs it.
constexpr mode_t folder_mode = 0755;

mode_t file_mode(archive_entry* entry) { return (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644; }

// `relative` and every folder above it inside `root` (the staging folder,
// which only this process can enter).
Result<void> make_folders(const fs::path& root, const fs::path& relative) {
  fs::path at = root;
  for (const auto& part : relative) {
    at /= part;
    if (::mkdir(at.c_str(), folder_mode) != 0) {
      struct stat st {};
      if (errno != EEXIST || ::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail("cannot create " + at.string() + ": " + os_error());
    }
    if (::chmod(at.c_str(), folder_mode) != 0) return fail("cannot set the mode of " + at.string() + ": " + os_error());
  }
  return {};
}

Result<void> write_file(archive* a, archive_entry* entry, const fs::path& into, const fs::path& relative,
                        std::uint64_t& unpacked, const InstallOptions& options) {
  if (auto ok = make_folders(into, relative.parent_path()); !ok) return ok;
  fs::path target = into / relative;
  mode_t mode = file_mode(entry);
  UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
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
  if (::fchmod(fd.get(), mode) != 0 || !fd.close()) return fail("cannot finish " + target.string() + ": " + os_error());
  return {};
}

// Staging folders are ".<installation>.update-" and six letters or digits,
// as mkdtemp makes them.
std::string staging_prefix(const fs::path& installation) { return "." + installation.filename().string() + ".update-"; }

bool is_staging_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// An exclusive lock on a folder, held while the descriptor is open. Each
// install holds one on its staging folder for as long as it uses it; the
// kernel drops it when the process ends, however it ends, so a folder that
// can be locked is one that nobody is using.
Result<UniqueFd> lock_folder(const fs::path& folder, bool wait) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail("cannot open " + folder.string() + ": " + os_error());
  while (::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0)
    if (errno != EINTR) return fail("cannot lock " + folder.string() + ": " + os_error());
  return fd;
}

// The staging folder of one install, locked from its creation until it is
// removed (unless the swap has taken it over).
class Staging {
 public:
  static Result<std::unique_ptr<Staging>> create(const fs::path& installation) {
    // Creating and locking happen under the parent's lock, which a sweep
    // also takes, so a sweep never sees a new folder before its lock.
    auto parent = lock_folder(installation.parent_path(), true);
    if (!parent) return std::unexpected(parent.error());
    std::string pattern = (installation.parent_path() / (staging_prefix(installation) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
      return fail("cannot create a staging folder beside " + installation.string() + ": " + os_error());
    std::unique_ptr<Staging> staging(new Staging(pattern));
    auto lock = lock_folder(staging->path_, true);
    if (!lock) return std::unexpected(lock.error());
    staging->lock_ = std::move(*lock);
    // Nobody else may look in until the swap.
    if (::chmod(staging->path_.c_str(), 0700) != 0)
      return fail("cannot set the mode of " + staging->path_.string() + ": " + os_error());
    return staging;
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() {
    // The folder goes first, then (with lock_) the lock on it.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit Staging(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
  UniqueFd lock_;
};

// The first line of a version file, or nothing when it cannot be opened.
// Read without following links (an archive may hold none, and this keeps
// it so).
std::optional<std::string> version_line(const fs::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text(128, '\0');
  auto n = ::read(fd.get(), text.data(), text.size());
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// The bundle's version, or an error that says why there is none.
Result<SemVer> bundle_version(const fs::path& bundle, const fs::path& version_file) {
  auto text = version_line(bundle / version_file);
  if (!text) return fail("the update archive holds no " + version_file.string() + ": its version cannot be told");
  auto version = SemVer::parse(*text);
  if (!version) return fail("the update archive's " + version_file.string() + " holds no semantic version: " + *text);
  return version;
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

VersionFloor version_floor(const SemVer& running, const fs::path& installation, const InstallOptions& options) {
  if (installation.empty()) return {running, "running"};
  // An installation whose version cannot be read holds nothing newer than
  // the running program can tell.
  if (auto text = version_line(installation / options.version_file))
    if (auto installed = SemVer::parse(*text); installed && *installed > running)
      return {std::move(*installed), "installed"};
  return {running, "running"};
}

Result<void> check_version(const SemVer& staged, const SemVer& announced, const VersionFloor& floor) {
  if (staged.to_string() != announced.to_string())
    return fail("the update archive holds version " + staged.to_string() + ", but the release manifest announces " +
                announced.to_string());
  if (staged <= floor.version)
    return fail("the update archive holds version " + staged.to_string() + ", which is not newer than the " +
                std::string(floor.held_by) + " " + floor.version.to_string());
  return {};
}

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
    auto ok = archive_entry_filetype(entry) == AE_IFDIR ? make_folders(into, *relative)
                                                         : write_file(a.get(), entry, into, *relative, unpacked, options);
    if (!ok) return ok;
  }
  return {};
}

Result<void> install_bundle(std::span<const std::uint8_t> archive, const fs::path& installation,
                            const InstallOptions& options, const ExpectedVersion& version) {
  struct stat old {};
  if (::lstat(installation.c_str(), &old) != 0 || !S_ISDIR(old.st_mode))
    return fail("the installation folder is missing: " + installation.string());
  auto staging = Staging::create(installation);
  if (!staging) return std::unexpected(staging.error());
  const fs::path& staged = (*staging)->path();
  if (auto ok = unpack_bundle(archive, staged, options); !ok) return ok;

  fs::path fresh = bundle_root(staged, options.required_file);
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(fresh / options.required_file, ec)))
    return fail("the update archive holds no " + options.required_file.string() + ": it is not an application bundle");
  auto staged_version = bundle_version(fresh, options.version_file);
  if (!staged_version) return std::unexpected(staged_version.error());
  if (auto ok = check_version(*staged_version, version.announced, version_floor(version.running, installation, options));
      !ok)
    return ok;
  if (::chmod(fresh.c_str(), folder_mode) != 0)
    return fail("cannot set the permissions of the new installation: " + os_error());
  return swap_in(fresh, installation);
}

void remove_leftover_staging(const fs::path& installation) {
  if (installation.empty()) return;
  auto parent = lock_folder(installation.parent_path(), true);
  if (!parent) return;
  const std::string prefix = staging_prefix(installation);
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(installation.parent_path(), ec), end; !ec && it != end; it.increment(ec))
    if (is_staging_name(it->path().filename().string(), prefix)) found.push_back(it->path());
  for (const auto& folder : found) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    auto lock = lock_folder(folder, false);
    if (!lock) continue;  // an install is using it
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
}

}  // namespace velmora
