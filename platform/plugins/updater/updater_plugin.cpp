/*
 * Registers the commands of the "updater" plugin, which let a page check for, download and install
 * updates. One UpdateService serves them all, built from the settings and the location of the
 * running executable. check stores the release it finds as a PendingUpdate resource and returns
 * its id; download, download_and_install and install take that id back. The mutex of each
 * PendingUpdate serialises work on it, and the archive is stored on it only after download has
 * verified it, for a later install.
 */
#include "plugins/updater/updater_plugin.h"

#include <mutex>

#include "build_config.h"
#include "plugins/updater/update_service.h"

namespace velmora {
namespace {

// An update found by "check", held for the page by resource id. The archive
// is kept only once its signature has verified.
struct PendingUpdate final : Resource {
  explicit PendingUpdate(Release r) : release(std::move(r)) {}
  Release release;
  std::mutex mutex;  // one download or install of this update at a time
  // Set by a plain download and cleared by a successful install; while it is empty, install fails.
  std::optional<std::vector<std::uint8_t>> archive;
};

// Extra request headers, each a text without line breaks.
struct Headers {
  Result<std::vector<std::pair<std::string, std::string>>> read(Json& value, std::string_view, const Call&) const {
    if (!value.is_object()) return fail(invalid_args("headers must be an object"));
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& [name, item] : value.items()) {
      if (!item.is_string()) return fail(invalid_args("header " + name + " must be a string"));
      auto text = item.get<std::string>();
      // A name with a colon or a line break, or a value with a line break, is refused, so that
      // each entry stays a single header line.
      if (name.find_first_of(":\r\n") != std::string::npos || text.find_first_of("\r\n") != std::string::npos)
        return fail(invalid_args("header " + name + " is malformed"));
      headers.emplace_back(name, std::move(text));
    }
    return headers;
  }
};

struct Timeout {
  Result<std::chrono::milliseconds> read(Json& value, std::string_view name, const Call& call) const {
    auto ms = arg::Count{}.read(value, name, call);
    if (!ms) return std::unexpected(ms.error());
    // Zero is refused; any other count is taken as milliseconds.
    if (*ms == 0) return fail(invalid_args("timeout must be positive"));
    return std::chrono::milliseconds(*ms);
  }
};

const auto headers_arg = arg::optional("headers", Headers{});
const auto timeout_arg = arg::optional("timeout", Timeout{});
using HeaderList = std::optional<std::vector<std::pair<std::string, std::string>>>;

RequestOptions request_options(HeaderList headers, std::optional<std::chrono::milliseconds> timeout) {
  RequestOptions options;
  if (headers) options.headers = std::move(*headers);
  if (timeout) options.timeout = *timeout;
  return options;
}

// Progress as the page's channel expects it: Started, Progress per chunk,
// Finished.
DownloadProgress channel_progress(const std::shared_ptr<Channel>& ch) {
  DownloadProgress progress;
  // Without a channel all three callbacks stay empty, and the service then skips the chunk and
  // finished calls.
  if (!ch) return progress;
  progress.started = [ch](std::optional<std::uint64_t> length) {
    // contentLength is null when the response gave no length.
    ch->send({{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
  };
  progress.chunk = [ch](std::uint64_t length) {
    ch->send({{"event", "Progress"}, {"data", {{"chunkLength", length}}}});
  };
  progress.finished = [ch] { ch->send({{"event", "Finished"}}); };
  return progress;
}

Result<Json> download(const UpdateService& service, PendingUpdate& update, const RequestOptions& options,
                      const DownloadProgress& progress, bool then_install) {
  // The lock is held through the transfer and, for download_and_install, through the install too.
  // A concurrent install of the same update therefore waits until the archive is stored.
  std::lock_guard lock(update.mutex);
  auto archive = service.download(update.release, options, progress);
  if (!archive) return std::unexpected(archive.error());
  // download_and_install installs straight from the returned archive and never stores it on the
  // update.
  if (then_install) {
    if (auto ok = service.install(update.release, *archive); !ok) return std::unexpected(ok.error());
    return nullptr;
  }
  update.archive = std::move(*archive);
  return nullptr;
}

Result<Json> install(const UpdateService& service, PendingUpdate& update) {
  std::lock_guard lock(update.mutex);
  if (!update.archive) return fail("the update has not been downloaded");
  if (auto ok = service.install(update.release, *update.archive); !ok) return std::unexpected(ok.error());
  // Dropping the archive after success makes a second install fail as not downloaded. After a
  // failure the archive stays, so install can be retried.
  update.archive.reset();
  return nullptr;
}

void add_commands(Runtime& runtime, std::shared_ptr<const UpdateService> service, CommandSet& commands) {
  commands.add_sync("check", RunOn::worker, arg::fields(headers_arg, timeout_arg),
                    [&runtime, service](Call& call, HeaderList headers,
                                        std::optional<std::chrono::milliseconds> timeout) -> Result<Json> {
    auto found = service->check(request_options(std::move(headers), timeout));
    if (!found) return std::unexpected(found.error());
    // null tells the page that no newer release is available.
    if (!*found) return nullptr;
    const Release& release = **found;
    Json answer{{"currentVersion", service->config().current_version.to_string()},
                {"version", release.version_text},
                {"date", release.pub_date ? Json(*release.pub_date) : Json(nullptr)},
                {"body", release.notes ? Json(*release.notes) : Json(nullptr)},
                {"rawJson", release.raw}};
    // The resource is registered for call.caller, and its id is what download and install later
    // take as rid.
    answer["rid"] =
        runtime.resources().add(call.caller, std::make_shared<PendingUpdate>(std::move(**found)));
    return answer;
  });
  const auto update = arg::required("rid", arg::Held<PendingUpdate>{&runtime.resources()});
  const auto on_event = arg::optional("onEvent", arg::ChannelOf{&runtime.channels()});
  using Update = std::shared_ptr<PendingUpdate>;
  using Channel = std::optional<std::shared_ptr<velmora::Channel>>;
  // One loop registers both download commands, which differ only in then_install.
  for (auto [name, then_install] : {std::pair{"download", false}, std::pair{"download_and_install", true}})
    commands.add_sync(name, RunOn::worker, arg::fields(update, headers_arg, timeout_arg, on_event),
                      [service, then_install](Call&, Update update, HeaderList headers,
                                              std::optional<std::chrono::milliseconds> timeout, Channel channel) {
                        return download(*service, *update, request_options(std::move(headers), timeout),
                                        channel_progress(channel.value_or(nullptr)), then_install);
                      });
  commands.add_sync("install", RunOn::worker, arg::fields(update),
                    [service](Call&, Update update) { return install(*service, *update); });
}

Result<void> initialize(Runtime& runtime, const Json* settings, CommandSet& commands) {
  UpdateConfig config;
  if (auto ok = UpdateService::read_settings(settings, config); !ok) return ok;
  // The extra CA file comes from the build, not from the settings read above.
  config.extra_ca_file = std::string(build_config::update_ca_file);
  config.current_version = runtime.context().product_info.version;
  // The installation is the application folder: the parent of bin/, which
  // also holds Resources/.
  const auto& executable = runtime.paths().executable();
  // With the executable at X/bin/app, installation is X and required_file is "bin/app", the
  // executable's path relative to the installation.
  config.installation = executable.parent_path().parent_path();
  config.install.required_file = executable.lexically_relative(config.installation);
  add_commands(runtime, std::make_shared<const UpdateService>(std::move(config)), commands);
  return {};
}

}  // namespace

// Builds a CommandPlugin named "updater" whose setup is initialize above.
std::unique_ptr<Plugin> updater_plugin() { return std::make_unique<CommandPlugin>("updater", initialize); }

}  // namespace velmora
