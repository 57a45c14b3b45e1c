#pragma once
// The running application on GTK: owns the context, the bridge, the plugins
// and the windows. Lives on the main thread; other threads reach it only
// through post_main and the thread-safe hubs.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/drops.h"
#include "core/task_queue.h"
#include "bridge/runtime.h"
#include "gtk/menu_presenter.h"
#include "gtk/pixbuf_decoder.h"
#include "gtk/quit_watch.h"
#include "gtk/shell.h"

namespace velmora {

class GtkWebWindow;

// What every page gets before its own scripts: the bridge's script, each
// plugin's page behaviour, and the plugins' global helpers only when the
// configuration exposes a global API.
std::string page_scripts(std::string bridge_script, std::span<const std::unique_ptr<Plugin>> plugins,
                         bool expose_global_api);

class App final : public Runtime {
 public:
  App(AppContext context, PathService paths, std::vector<std::unique_ptr<Plugin>> plugins, SetupHook hook);
  ~App() override;

  // Shell facilities, then each plugin in registration order.
  Result<void> build();
  // Runs the event loop; never returns.
  [[noreturn]] void run();

  // Runtime
  void post_main(std::function<void()> fn) override;
  void post_worker(std::function<void()> fn) override;
  const AppContext& context() const override { return context_; }
  const PathService& paths() const override { return paths_; }
  ResourceTable& resources() override { return bridge_->resources(); }
  EventHub& events() override { return bridge_->events(); }
  ChannelHub& channels() override { return bridge_->channels(); }
  GrantedPaths& granted_paths() override { return granted_paths_; }
  const ImageDecoder& image_decoder() const override { return image_decoder_; }
  std::shared_ptr<Window> find_window(std::string_view label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  MenuPresenter* menu_presenter() override { return &menu_presenter_; }
  Plugin* plugin(std::string_view name) override;
  void add_drop_listener(std::function<void(const std::vector<std::filesystem::path>&)> listener) override;
  void add_document_end_listener(std::function<void(std::string_view webview_label)> listener) override;

  Bridge& bridge() { return *bridge_; }
  MenuKit& menus() { return *menus_; }
  // Files or folders were dropped onto the window: they are admitted, then
  // its page is told.
  void on_drop(const std::string& label, const Drop& drop);
  void on_window_destroyed(const std::string& label);
  // Ends the event loop and the program; main thread only.
  void quit();
  bool default_menu = true;

 private:
  void on_ready();
  Result<void> create_window(const WindowSettings& settings);
  std::string page_scripts() const;
  // The orderly exit took too long: save what must not be lost, end now.
  [[noreturn]] void force_exit();
  // The process is about to end without the orderly quit (it overran its
  // time, or the display failed): the plugins save what they must. Any
  // thread, any number of times.
  void keep_what_must_not_be_lost();

  AppContext context_;
  PathService paths_;
  GrantedPaths granted_paths_{context_.access_control.table, paths_};
  PixbufDecoder image_decoder_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_hook_;
  TaskQueue workers_;
  std::unique_ptr<Bridge> bridge_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::shared_ptr<GtkWebWindow>, std::less<>> windows_;
  std::unique_ptr<MenuKit> menus_;
  GtkMenuPresenter menu_presenter_{*this};
  std::vector<std::function<void(const std::vector<std::filesystem::path>&)>> drop_listeners_;
  std::vector<std::function<void(std::string_view)>> document_end_listeners_;
  std::unique_ptr<QuitWatch> quit_watch_;
};

}  // namespace velmora
