#pragma once
// A runtime without a display, for calling command handlers directly: real
// paths, resources, events and plugins; no windows. Work posted to either
// thread runs at once, so every handler has answered when `invoke` returns.
#include <memory>
#include <string>
#include <vector>

#include "bridge/runtime.h"

namespace velmora::testing_support {

class HeadlessRuntime final : public Runtime {
 public:
  explicit HeadlessRuntime(std::vector<std::unique_ptr<Plugin>> plugins = {})
      : paths_("health.velmora.desktop", "/opt/velmora/bin/velmora"),
        events_([this](const std::string& webview, std::string script) { delivered.push_back({webview, script}); }),
        channels_([this](const std::string& webview, std::string script) { delivered.push_back({webview, script}); }),
        plugins_(std::move(plugins)) {}

  void post_main(std::function<void()> fn) override { fn(); }
  void post_worker(std::function<void()> fn) override { fn(); }
  const AppContext& context() const override { return context_; }
  const PathService& paths() const override { return paths_; }
  ResourceTable& resources() override { return resources_; }
  EventHub& events() override { return events_; }
  ChannelHub& channels() override { return channels_; }
  std::shared_ptr<Window> find_window(std::string_view) override { return nullptr; }
  std::vector<std::shared_ptr<Window>> windows() override { return {}; }
  Plugin* plugin(std::string_view name) override {
    for (auto& p : plugins_)
      if (p->name() == name) return p.get();
    return nullptr;
  }
  void add_drop_listener(std::function<void(const std::vector<std::filesystem::path>&)>) override {}

  struct Delivery {
    std::string webview, script;
  };
  std::vector<Delivery> delivered;

 private:
  AppContext context_;
  PathService paths_;
  ResourceTable resources_;
  EventHub events_;
  ChannelHub channels_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

// What a command answered.
struct Answer {
  bool ok = false;
  Json value;          // the JSON result, when it was JSON
  std::string body;    // the raw body: bytes or the error text
  std::string error() const { return ok ? std::string() : body; }
};

// Calls one command of a set as the page of window "main" would.
inline Answer dispatch(const CommandSet& set, std::string_view command, Call call) {
  const Command* cmd = set.find(command);
  if (cmd == nullptr) return {false, nullptr, "no such command"};
  Answer answer;
  call.command = std::string(command);
  call.caller.window_label = call.caller.webview_label = "main";
  call.reply = Reply([&answer](Response r) {
    answer.ok = r.ok;
    answer.body = r.body;
    if (r.ok && r.content_type == "application/json") answer.value = Json::parse(r.body);
  });
  cmd->handler(std::move(call));
  return answer;
}

inline Answer invoke(const CommandSet& set, std::string_view command, Json args = Json::object()) {
  Call call;
  call.args = std::move(args);
  return dispatch(set, command, std::move(call));
}

// With the raw bytes a page sends as a Uint8Array.
inline Answer invoke_raw(const CommandSet& set, std::string_view command, std::vector<std::uint8_t> raw) {
  Call call;
  call.raw = std::move(raw);
  call.raw_body = true;
  return dispatch(set, command, std::move(call));
}

}  // namespace velmora::testing_support
