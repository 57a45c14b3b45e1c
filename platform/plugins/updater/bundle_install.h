#pragma once
// Replacing the installed application with the bundle in an update archive
// (a gzip-compressed tar). The archive is unpacked into a fresh staging
// folder beside the installation and then swapped in with one rename, so the
// installation is either the old one, untouched, or the complete new one.
#include <cstdint>
#include <filesystem>
#include <span>

#include "core/error.h"

namespace velmora {

struct InstallOptions {
  std::uint64_t max_unpacked_bytes = std::uint64_t{1} << 30;
  std::uint64_t max_entries = 100'000;
  // A file the new bundle must hold (the program, relative to the bundle),
  // so an archive of something else cannot replace the application.
  std::filesystem::path required_file;
};

// Unpacks regular files and folders only; absolute paths, "..", links and
// special files are refused, as is anything past the caps.
Result<void> unpack_bundle(std::span<const std::uint8_t> archive, const std::filesystem::path& into,
                           const InstallOptions& options);

// The archive must already have been verified.
Result<void> install_bundle(std::span<const std::uint8_t> archive, const std::filesystem::path& installation,
                            const InstallOptions& options);

}  // namespace velmora
