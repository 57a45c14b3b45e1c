#pragma once
// Replacing the installed application with the bundle in an update archive
// (a gzip-compressed tar). The archive is unpacked into a fresh staging
// folder beside the installation and then swapped in with one rename, so the
// installation is either the old one, untouched, or the complete new one.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/error.h"
#include "core/semver.h"

namespace velmora {

struct InstallOptions {
  std::uint64_t max_unpacked_bytes = std::uint64_t{1} << 30;
  std::uint64_t max_entries = 100'000;
  // A file the new bundle must hold (the program, relative to the bundle),
  // so an archive of something else cannot replace the application.
  std::filesystem::path required_file;
  // The file in which a bundle names its own version (written by the build).
  std::filesystem::path version_file = "Resources/version";
};

// What the bundle must say it is. The release manifest is not signed, the
// archive is: a manifest that calls an old signed archive new must not roll
// the installation back.
struct ExpectedVersion {
  SemVer announced;  // the release manifest's version
  SemVer running;    // this program's
};

// The version an update must be newer than: the running program's, or the
// installation's own when its version file names a newer one (an update
// installed earlier in this run, or by another instance). Offering or
// installing anything older would take back an update the user already has.
struct VersionFloor {
  SemVer version;
  std::string_view held_by;  // "running" or "installed", for messages
};
VersionFloor version_floor(const SemVer& running, const std::filesystem::path& installation,
                           const InstallOptions& options);

// The archive's version against what it must be: exactly the announced one,
// and newer than `floor`.
Result<void> check_version(const SemVer& staged, const SemVer& announced, const VersionFloor& floor);

// Unpacks regular files and folders only; absolute paths, "..", links and
// special files are refused, as is anything past the caps. Folders get mode
// 0755 and files 0644, or 0755 when the archive marks them executable,
// whatever the umask.
Result<void> unpack_bundle(std::span<const std::uint8_t> archive, const std::filesystem::path& into,
                           const InstallOptions& options);

// The archive must already have been verified. The unpacked bundle's version
// file must name exactly the announced version, newer than the floor (read
// from the installation now, whenever the archive was downloaded).
Result<void> install_bundle(std::span<const std::uint8_t> archive, const std::filesystem::path& installation,
                            const InstallOptions& options, const ExpectedVersion& version);

// Removes staging folders that an install cut short (a crash, a kill) left
// beside `installation`: only ".<name>.update-XXXXXX" folders of this user
// that no running install holds.
void remove_leftover_staging(const std::filesystem::path& installation);

}  // namespace velmora
