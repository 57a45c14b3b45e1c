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
  std::optional<std::vector<std::uint8_t>> archive;
};

Result<RequestOptions> request_options(const Call& call) {
  RequestOptions options;
  if (auto headers = call.args.find("headers"); headers != call.args.end() && !headers->is_null()) {
    if (!headers->is_object()) return fail("invalid args for command: headers must be an object");
    for (const auto& [name, value] : headers->items()) {
      if (!value.is_string()) return fail("invalid args for command: header " + name + " must be a string");
      auto text = value.get<std::string>();
      if (name.find_first_of(":\r\n") != std::string::npos || text.find_first_of("\r\n") != std::string::npos)
        return fail("invalid args for command: header " + name + " is malformed");
      options.headers.emplace_back(name, std::move(text));
    }
  }
  if (call.args.contains("timeout") && !call.args["timeout"].is_null()) {
    auto ms = arg_u64(call, "timeout");
    if (!ms) return std::unexpected(ms.error());
    if (*ms == 0) return fail("invalid args for command: timeout must be positive");
    options.timeout = std::chrono::milliseconds(*ms);
  }
  return options;
}

Result<std::shared_ptr<PendingUpdate>> pending(Runtime& runtime, const Call& call) {
  auto rid = arg_u64(call, "rid");
  if (!rid) return std::unexpected(rid.error());
  if (*rid > UINT32_MAX) return fail("resource id " + std::to_string(*rid) + " is invalid");
  return runtime.resources().get<PendingUpdate>(static_cast<std::uint32_t>(*rid));
}

// Progress as the page's channel expects it: Started, Progress per chunk,
// Finished.
Result<DownloadProgress> channel_progress(Runtime& runtime, const Call& call) {
  DownloadProgress progress;
  auto arg = call.args.find("onEvent");
  if (arg == call.args.end() || arg->is_null()) return progress;
  auto channel = runtime.channels().from_arg(call.caller, *arg);
  if (!channel) return std::unexpected(channel.error());
  std::shared_ptr<Channel> ch = *channel;
  progress.started = [ch](std::optional<std::uint64_t> length) {
    ch->send({{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
  };
  progress.chunk = [ch](std::uint64_t length) {
    ch->send({{"event", "Progress"}, {"data", {{"chunkLength", length}}}});
  };
  progress.finished = [ch] { ch->send({{"event", "Finished"}}); };
  return progress;
}

Result<Json> download(Runtime& runtime, const UpdateService& service, const Call& call, bool then_install) {
  auto update = pending(runtime, call);
  if (!update) return std::unexpected(update.error());
  auto options = request_options(call);
  if (!options) return std::unexpected(options.error());
  auto progress = channel_progress(runtime, call);
  if (!progress) return std::unexpected(progress.error());
  std::lock_guard lock((*update)->mutex);
  auto archive = service.download((*update)->release, *options, *progress);
  if (!archive) return std::unexpected(archive.error());
  if (then_install) {
    if (auto ok = service.install((*update)->release, *archive); !ok) return std::unexpected(ok.error());
    return nullptr;
  }
  (*update)->archive = std::move(*archive);
  return nullptr;
}

Result<Json> install(Runtime& runtime, const UpdateService& service, const Call& call) {
  auto update = pending(runtime, call);
  if (!update) return std::unexpected(update.error());
  std::lock_guard lock((*update)->mutex);
  if (!(*update)->archive) return fail("the update has not been downloaded");
  if (auto ok = service.install((*update)->release, *(*update)->archive); !ok) return std::unexpected(ok.error());
  (*update)->archive.reset();
  return nullptr;
}

void add_commands(Runtime& runtime, std::shared_ptr<const UpdateService> service, CommandSet& commands) {
  commands.add_sync("check", RunOn::worker, [&runtime, service](Call& call) -> Result<Json> {
    auto options = request_options(call);
    if (!options) return std::unexpected(options.error());
    auto found = service->check(*options);
    if (!found) return std::unexpected(found.error());
    if (!*found) return nullptr;
    const Release& release = **found;
    Json answer{{"currentVersion", service->config().current_version.to_string()},
                {"version", release.version_text},
                {"date", release.pub_date ? Json(*release.pub_date) : Json(nullptr)},
                {"body", release.notes ? Json(*release.notes) : Json(nullptr)},
                {"rawJson", release.raw}};
    answer["rid"] =
        runtime.resources().add(call.caller.webview_label, std::make_shared<PendingUpdate>(std::move(**found)));
    return answer;
  });
  commands.add_sync("download", RunOn::worker, [&runtime, service](Call& call) {
    return download(runtime, *service, call, false);
  });
  commands.add_sync("install", RunOn::worker, [&runtime, service](Call& call) {
    return install(runtime, *service, call);
  });
  commands.add_sync("download_and_install", RunOn::worker, [&runtime, service](Call& call) {
    return download(runtime, *service, call, true);
  });
}

}  // namespace

Result<void> UpdaterPlugin::initialize(Runtime& runtime, const Json* settings, CommandSet& commands) {
  UpdateConfig config;
  if (auto ok = UpdateService::read_settings(settings, config); !ok) return ok;
  config.extra_ca_file = std::string(build_config::update_ca_file);
  config.current_version = runtime.context().product_info.version;
  // The installation is the application folder: the parent of bin/, which
  // also holds Resources/.
  const auto& executable = runtime.paths().executable();
  config.installation = executable.parent_path().parent_path();
  config.install.required_file = executable.lexically_relative(config.installation);
  add_commands(runtime, std::make_shared<const UpdateService>(std::move(config)), commands);
  return {};
}

}  // namespace velmora
