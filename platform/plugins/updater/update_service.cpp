/*
 * Runs the update steps against the configured endpoints. check fetches manifests, download
 * fetches and verifies the archive, and install hands the archive to install_bundle. All HTTPS
 * calls share one option builder, which applies the test CA file, the page's headers, a byte cap
 * for each kind of fetch and an optional total timeout. check and download both clear leftover
 * staging folders first, and install takes a process-wide lock.
 */
#include "plugins/updater/update_service.h"

#include <mutex>

#include "core/json_writer.h"
#include "plugins/updater/https_get.h"

namespace velmora {
namespace {

// The connect timeout keeps its default; only the total timeout can be set by the request.
HttpsOptions https_options(const UpdateConfig& config, const RequestOptions& request, std::uint64_t max_bytes) {
  HttpsOptions options;
  options.extra_ca_file = config.extra_ca_file;
  options.headers = request.headers;
  options.max_bytes = max_bytes;
  if (request.timeout) options.total_timeout = *request.timeout;
  return options;
}

}  // namespace

Result<void> UpdateService::read_settings(const Json* settings, UpdateConfig& config) {
  if (!settings || !settings->is_object()) return fail("the updater has no settings");
  auto endpoints = settings->find("endpoints");
  if (endpoints == settings->end() || !endpoints->is_array() || endpoints->empty())
    return fail("the updater settings name no endpoint");
  // Endpoints are cleared and refilled in order. A bad entry fails midway and leaves the entries
  // before it in config.
  config.endpoints.clear();
  for (const auto& endpoint : *endpoints) {
    if (!endpoint.is_string() || !endpoint.get<std::string>().starts_with("https://"))
      return fail("an updater endpoint is not an https URL: " + encode_json(endpoint));
    config.endpoints.push_back(endpoint.get<std::string>());
  }
  auto pubkey = settings->find("pubkey");
  if (pubkey == settings->end() || !pubkey->is_string()) return fail("the updater settings have no public key");
  auto key = parse_minisign_public_key(pubkey->get<std::string>());
  if (!key) return std::unexpected(key.error());
  config.key = *key;
  return {};
}

Result<std::optional<Release>> UpdateService::check(const RequestOptions& request) const {
  remove_leftover_staging(config_.installation);
  Error last{"the updater has no endpoint"};
  // A fetch or parse failure moves on to the next endpoint and is remembered as last. A manifest
  // that parses returns at once, even when it offers nothing newer, so later endpoints are not
  // asked.
  for (const auto& endpoint : config_.endpoints) {
    auto body = https_get(endpoint, https_options(config_, request, config_.max_manifest_bytes));
    if (!body) {
      last = body.error();
      continue;
    }
    std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
    auto floor = version_floor(config_.current_version, config_.installation, config_.install);
    auto release = parse_release_manifest(text, floor.version, update_targets());
    if (release) return release;
    last = release.error();
  }
  return std::unexpected(last);
}

Result<std::vector<std::uint8_t>> UpdateService::download(const Release& release, const RequestOptions& request,
                                                           const DownloadProgress& progress) const {
  remove_leftover_staging(config_.installation);
  auto options = https_options(config_, request, config_.max_archive_bytes);
  // An archive may take a while; a stalled transfer is what should end it.
  if (!request.timeout) options.total_timeout = std::chrono::hours(1);
  options.on_start = progress.started;
  // Only each piece's size is passed on, since the chunk callback takes a length rather than the
  // bytes.
  if (progress.chunk) options.on_chunk = [&](std::span<const std::uint8_t> piece) { progress.chunk(piece.size()); };
  auto archive = https_get(release.url, options);
  if (!archive) return archive;
  // Finished is sent once the transfer ends and before verification, so a signature failure can
  // follow it.
  if (progress.finished) progress.finished();
  if (auto verified = verify_minisign(*archive, release.signature, config_.key); !verified)
    return std::unexpected(verified.error());
  return archive;
}

Result<void> UpdateService::install(const Release& release, std::span<const std::uint8_t> verified_archive) const {
  // One installation at a time, whoever asks.
  static std::mutex installing;
  std::lock_guard lock(installing);
  return install_bundle(verified_archive, config_.installation, config_.install,
                        {release.version, config_.current_version});
}

}  // namespace velmora
