#pragma once
// A host for plugins without a display: the real compiled-in context and
// permission table, real resource and event hubs, and calls made the way
// the bridge makes them (grants looked up in the table for a page of the
// application's own origin in the main window; dispatched on the main
// thread, and handed to a worker unless the command runs on main). Work
// runs inline by default, or on real threads (Threads::pool).
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/runtime.h"
#include "gtk/pixbuf_decoder.h"
#include "test_executor.h"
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
  explicit PluginHost(Threads threads = Threads::inline_)
      : context_(unwrap(build_app_context(AssetTable{}))),
        paths_(context_.config.identifier, "/opt/velmora/bin/velmora"),
        events_([this](const std::string& webview, std::string) {
          std::lock_guard lock(delivered_mutex_);
          delivered_.push_back(webview);
        }),
        channels_([](const std::string&, std::string) {}),
        executor_(threads) {}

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

  // Sends "plugin:<plugin>|<command>" with JSON arguments, or with a raw
  // body and headers; the answer may come from any thread.
  std::future<Response> send(std::string_view plugin, std::string_view command, Json args = Json::object(),
                             std::optional<std::vector<std::uint8_t>> raw = std::nullopt,
                             NameMap<std::string> headers = {}) {
    auto answer = std::make_shared<std::promise<Response>>();
    auto future = answer->get_future();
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
    c.caller.document = resources_.document("main");  // stamped when sent, as the bridge does
    c.grants = find_grants(context_.access_control.table, c.key, "main", "main", c.caller.cls);
    c.reply = Reply([answer](Response r) { answer->set_value(std::move(r)); });
    const Command* cmd = nullptr;
    for (auto& [p, commands] : plugins_)
      if (p->name() == plugin) cmd = commands.find(command);
    if (cmd == nullptr) {
      c.reply.reject("Command " + std::string(command) + " not found");
      return future;
    }
    auto held = std::make_shared<Call>(std::move(c));
    post_main([this, cmd, held] {
      if (cmd->run_on == RunOn::main) cmd->handler(std::move(*held));
      else post_worker([cmd, held] { cmd->handler(std::move(*held)); });
    });
    return future;
  }

  // Sends and waits for the answer.
  Answer call(std::string_view plugin, std::string_view command, Json args = Json::object(),
              std::optional<std::vector<std::uint8_t>> raw = std::nullopt, NameMap<std::string> headers = {}) {
    auto sent = send(plugin, command, std::move(args), std::move(raw), std::move(headers));
    auto r = executor_.answer(sent);
    if (!r) return {false, "<unsettled>"};
    return {r->ok, std::string(r->data())};
  }

  // Runs fn where the program runs its main-thread work, and waits for it.
  template <class F>
  auto on_main(F fn) {
    return executor_.on_main(std::move(fn));
  }

  void drop(const std::vector<std::filesystem::path>& paths) {
    for (auto& l : drop_listeners_) l(paths);
  }
  // The web view's document ends, as when the page navigates away.
  void end_document(std::string_view webview_label) {
    for (auto& l : document_end_listeners_) l(webview_label);
  }

  // The web views that events were delivered to, in order.
  std::vector<std::string> delivered() {
    std::lock_guard lock(delivered_mutex_);
    return delivered_;
  }

  void post_main(std::function<void()> fn) override { executor_.post_main(std::move(fn)); }
  void post_worker(std::function<void()> fn) override { executor_.post_worker(std::move(fn)); }
  const AppContext& context() const override { return context_; }
  const PathService& paths() const override { return paths_; }
  ResourceTable& resources() override { return resources_; }
  EventHub& events() override { return events_; }
  ChannelHub& channels() override { return channels_; }
  GrantedPaths& granted_paths() override { return granted_paths_; }
  const ImageDecoder& image_decoder() const override { return image_decoder_; }
  std::shared_ptr<Window> find_window(std::string_view) override { return nullptr; }
  std::vector<std::shared_ptr<Window>> windows() override { return {}; }
  MenuPresenter* menu_presenter() override { return nullptr; }
  Plugin* plugin(std::string_view name) override {
    for (auto& [p, commands] : plugins_)
      if (p->name() == name) return p.get();
    return nullptr;
  }
  void add_drop_listener(std::function<void(const std::vector<std::filesystem::path>&)> l) override {
    drop_listeners_.push_back(std::move(l));
  }
  void add_document_end_listener(std::function<void(std::string_view)> l) override {
    document_end_listeners_.push_back(std::move(l));
  }

 private:
  AppContext context_;
  PathService paths_;
  GrantedPaths granted_paths_{context_.access_control.table, paths_};
  PixbufDecoder image_decoder_;  // needs no display
  ResourceTable resources_;
  std::mutex delivered_mutex_;
  std::vector<std::string> delivered_;
  EventHub events_;
  ChannelHub channels_;
  std::vector<std::pair<std::unique_ptr<Plugin>, CommandSet>> plugins_;
  std::vector<std::function<void(const std::vector<std::filesystem::path>&)>> drop_listeners_;
  std::vector<std::function<void(std::string_view)>> document_end_listeners_;
  // Destroyed first: the threads finish their tasks while the plugins that
  // the tasks use still exist.
  TestExecutor executor_;
};

}  // namespace velmora::testing_support
