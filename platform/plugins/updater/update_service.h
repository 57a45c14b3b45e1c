#pragma once
// The update procedure without the bridge: find a newer release, fetch and
// verify its archive, install it. The plugin adds resources and progress.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/semver.h"
#include "plugins/updater/bundle_install.h"
#include "plugins/updater/minisign.h"
#include "plugins/updater/release_manifest.h"

namespace velmora {

struct UpdateConfig {
  std::vector<std::string> endpoints;  // https URLs of release manifests, tried in order
  MinisignKey key;
  std::string extra_ca_file;  // test builds only
  SemVer current_version;
  std::filesystem::path installation;
  InstallOptions install;
  std::uint64_t max_manifest_bytes = 1 << 20;
  std::uint64_t max_archive_bytes = std::uint64_t{512} << 20;
};

// Per-request choices a page may make.
struct RequestOptions {
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::chrono::milliseconds> timeout;
};

struct DownloadProgress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> chunk;
  std::function<void()> finished;
};

class UpdateService {
 public:
  explicit UpdateService(UpdateConfig config) : config_(std::move(config)) {}

  // The settings entry {"endpoints": [url], "pubkey": base64 of a minisign
  // public-key file} into the parts of the configuration it names.
  static Result<void> read_settings(const Json* settings, UpdateConfig& config);

  // Nothing when no endpoint offers a version newer than both the running
  // program and the installation (version_floor). Like download, it first
  // clears away staging folders that an interrupted install left behind.
  Result<std::optional<Release>> check(const RequestOptions& request) const;
  // The archive, only once its signature has verified.
  Result<std::vector<std::uint8_t>> download(const Release& release, const RequestOptions& request,
                                             const DownloadProgress& progress) const;
  // `verified_archive` is the one download gave for `release`.
  Result<void> install(const Release& release, std::span<const std::uint8_t> verified_archive) const;

  const UpdateConfig& config() const { return config_; }

 private:
  UpdateConfig config_;
};

}  // namespace velmora
