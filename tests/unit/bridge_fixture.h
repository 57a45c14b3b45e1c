#pragma once
// A bridge over a small permission table, with an executor that runs
// everything inline, so a call settles before handle() returns.
#include <optional>
#include <string>

#include "bridge/bridge.h"

namespace velmora::testing_support {

inline constexpr std::string_view origin = "http://127.0.0.1:47811";

class InlineExecutor final : public Executor {
 public:
  void post_main(std::function<void()> fn) override { fn(); }
  void post_worker(std::function<void()> fn) override { fn(); }
};

inline CommandGrant grant(bool local) {
  CommandGrant g;
  g.window_patterns.push_back(*LabelPattern::compile("main"));
  if (local) g.origin = LocalOrigin{};
  else g.origin = RemoteOrigin{*UrlPattern::compile(std::string(origin) + "/*")};
  return g;
}

inline PermissionTable small_table() {
  PermissionTable t;
  for (auto key : {"plugin:app|version", "plugin:app|echo", "plugin:app|register_listener", "plugin:tray|new",
                   "plugin:window|title"}) {
    std::vector<CommandGrant> pair;
    pair.push_back(grant(true));
    pair.push_back(grant(false));
    t.allowed.emplace(key, std::move(pair));
  }
  return t;
}

struct BridgeFixture {
  PermissionTable table = small_table();
  InlineExecutor executor;
  Bridge bridge{table, *Url::parse(std::string(origin) + "/"), {"velmora"}, executor,
                [](const std::string&, std::string) {}, "launch-key"};

  BridgeFixture() {
    CommandSet app;
    app.add_sync("version", RunOn::worker, [](Call&) -> Result<Json> { return "1.0.0-beta.1"; });
    // Writes its arguments back out, as a stored value or an event does.
    app.add_sync("echo", RunOn::main, [](Call& c) -> Result<Json> { return c.args; });
    bridge.add_family("app", std::move(app));
    CommandSet window;
    window.add_sync("title", RunOn::main, [](Call& c) -> Result<Json> { return c.caller.window_label; });
    bridge.add_family("window", std::move(window));
  }

  static RawRequest request(std::string encoded_key, std::string body = "{}") {
    RawRequest r;
    r.method = "POST";
    r.uri = "velmora-ipc://localhost/" + encoded_key;
    r.headers = {{"velmora-invoke-key", "launch-key"}, {"velmora-callback", "1"}, {"velmora-error", "2"},
                 {"origin", std::string(origin)}, {"content-type", "application/json"}};
    r.body.assign(body.begin(), body.end());
    r.window_label = r.webview_label = "main";
    return r;
  }

  Response send(RawRequest r) {
    std::optional<Response> got;
    bridge.handle(std::move(r), Reply([&](Response resp) { got = std::move(resp); }));
    if (!got) return Response{false, "<unsettled>", ""};
    return *got;
  }
};

}  // namespace velmora::testing_support
