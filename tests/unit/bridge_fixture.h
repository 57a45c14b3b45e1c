#pragma once
// A bridge over a small permission table. Its executor runs everything
// inline, so a call settles before handle() returns, or on real threads
// (Threads::pool), where handle() runs on the stand-in main thread.
#include <future>
#include <memory>
#include <string>

#include "bridge/bridge.h"
#include "test_executor.h"

namespace velmora::testing_support {

inline constexpr std::string_view origin = "http://127.0.0.1:47811";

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
  TestExecutor executor;
  Bridge bridge{table, *Url::parse(std::string(origin) + "/"), {"velmora"}, executor,
                [](const std::string&, std::string) {}, "launch-key"};

  explicit BridgeFixture(Threads threads = Threads::inline_) : executor(threads) {
    CommandSet app;
    app.add_sync("version", RunOn::worker, [](Call&) -> Result<Json> { return "1.0.0-beta.1"; });
    // Writes its argument back out, as a stored value or an event does.
    app.add_sync("echo", RunOn::main, arg::fields(arg::present("value", arg::Any{})),
                 [](Call&, Json value) -> Result<Json> { return Json{{"value", std::move(value)}}; });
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

  // Hands the request to the bridge on the main thread; the answer may come
  // from any thread.
  std::future<Response> post(RawRequest r) {
    auto answer = std::make_shared<std::promise<Response>>();
    auto future = answer->get_future();
    executor.post_main([this, answer, r = std::move(r)]() mutable {
      bridge.handle(std::move(r), Reply([answer](Response resp) { answer->set_value(std::move(resp)); }));
    });
    return future;
  }

  Response send(RawRequest r) {
    auto sent = post(std::move(r));
    return executor.answer(sent).value_or(Response{false, "<unsettled>", ""});
  }
};

}  // namespace velmora::testing_support
