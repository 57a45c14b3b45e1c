#pragma once
// A host for plugins without a display: the real compiled-in context and
// permission table, real resource and event hubs, work run inline, and
// calls made the way the bridge makes them (grants looked up in the table
// for a page of the application's own origin in the main window).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/runtime.h"
#include "unwrap.h"

namespace velmora::testing_support {

// A call with JSON arguments, as the bridge hands it to a command.
inline Call call_with(Json args) {
  Call c;
  c.args = std::move(args);
  return c;
}

class PluginHost final : public Runtime {
 public:
  PluginHost()
      : context_(unwrap(build_app_context(AssetTable{}))),
        paths_(context_.config.identifier, "/opt/velmora/bin/velmora"),
        events_([](const std::string&, std::string) {}),
        channels_([](const std::string&, std::string) {}) {}

  template <class P>
  P& add(std::unique_ptr<P> plugin) {
    auto& p = *plugin;
    auto& entry = plugins_.emplace_back(std::move(plugin), CommandSet{});
    auto ok = p.initialize(*this, nullptr, entry.second);
    if (!ok) throw std::runtime_error(ok.error().message);
    return p;
  }

  struct Answer {
    bool ok = false;
    std::string body;
    Json json() const { return Json::parse(body); }
  };

  // Calls "plugin:<plugin>|<command>" with JSON arguments, or with a raw
  // body and headers.
  Answer call(std::string_view plugin, std::string_view command, Json args = Json::object(),
              std::optional<std::vector<std::uint8_t>> raw = std::nullopt, NameMap<std::string> headers = {}) {
    Call c;
    c.key = "plugin:" + std::string(plugin) + "|" + std::string(command);
    c.family = plugin;
    c.command = command;
    c.args = std::move(args);
    if (raw) {
      c.raw = std::move(*raw);
      c.raw_body = true;
    }
    c.headers = std::move(headers);
    c.caller.window_label = c.caller.webview_label = "main";
    c.caller.cls.local = true;
    c.grants = find_grants(context_.access_control.table, c.key, "main", "main", c.caller.cls);
    std::optional<Answer> got;
    c.reply = Reply([&](Response r) { got = Answer{r.ok, std::move(r.body)}; });
    const Command* cmd = nullptr;
    for (auto& [p, commands] : plugins_)
      if (p->name() == plugin) cmd = commands.find(command);
    if (cmd == nullptr) return {false, "Command " + std::string(command) + " not found"};
    cmd->handler(std::move(c));
    return got.value_or(Answer{false, "<unsettled>"});
  }

  void drop(const std::vector<std::filesystem::path>& paths) {
    for (auto& l : drop_listeners_) l(paths);
  }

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
    for (auto& [p, commands] : plugins_)
      if (p->name() == name) return p.get();
    return nullptr;
  }
  void add_drop_listener(std::function<void(const std::vector<std::filesystem::path>&)> l) override {
    drop_listeners_.push_back(std::move(l));
  }

 private:
  AppContext context_;
  PathService paths_;
  ResourceTable resources_;
  EventHub events_;
  ChannelHub channels_;
  std::vector<std::pair<std::unique_ptr<Plugin>, CommandSet>> plugins_;
  std::vector<std::function<void(const std::vector<std::filesystem::path>&)>> drop_listeners_;
};

}  // namespace velmora::testing_support
