#pragma once
// What the shell offers its plugins and command families. The GTK backend
// implements it; a macOS backend would implement the same.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/call.h"
#include "bridge/executor.h"
#include "bridge/granted_paths.h"
#include "bridge/hubs.h"
#include "core/context.h"
#include "core/image_decoder.h"
#include "core/paths.h"

namespace velmora {

// Places and extents in physical pixels: the toolkit's logical pixels
// times the scale factor.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct Monitor {
  std::optional<std::string> name;  // the model, when the display says
  Rect area, work_area;
  int scale_factor = 1;
};

// What the window manager and the toolkit say about a window now.
struct WindowState {
  bool fullscreen = false, minimized = false, maximized = false, focused = false, decorated = false,
       resizable = false, closable = false, visible = false, enabled = false;
  bool kept_above = false;  // once the window manager has applied "always on top"
};

// A window that holds one web view.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // Queues a script for the web view; callable from any thread, never waits.
  virtual Result<void> run_script(std::string script) = 0;
  // The rest is main thread only.
  virtual int scale_factor() const = 0;
  // In desktop coordinates: the client area, and the frame around it (the
  // same when no window manager draws one).
  virtual Rect inner_bounds() const = 0;
  virtual Rect outer_bounds() const = 0;
  // The web view, relative to the client area.
  virtual Rect webview_bounds() const = 0;
  virtual WindowState state() const = 0;
  virtual std::string title() const = 0;
  virtual bool dark_theme() const = 0;
  virtual std::optional<Monitor> current_monitor() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
  virtual std::vector<Monitor> monitors() const = 0;
  // The pointer in desktop coordinates; an error when there is no pointer.
  virtual Result<std::pair<int, int>> cursor_position() const = 0;
  // Maximizes a resizable window, or restores a maximized one.
  virtual void toggle_maximize() = 0;
};

class Plugin;
class MenuPresenter;  // the toolkit's side of page-made menus

class Runtime : public Executor {
 public:
  virtual const AppContext& context() const = 0;
  virtual const PathService& paths() const = 0;
  virtual ResourceTable& resources() = 0;
  virtual EventHub& events() = 0;
  virtual ChannelHub& channels() = 0;
  // What the user has made reachable on disk; any thread.
  virtual GrantedPaths& granted_paths() = 0;
  // The toolkit's image loaders; any thread.
  virtual const ImageDecoder& image_decoder() const = 0;
  // Main thread only.
  virtual std::shared_ptr<Window> find_window(std::string_view label) = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  // Draws page-made menus; nullptr where nothing can be shown.
  virtual MenuPresenter* menu_presenter() = 0;
  // A registered plugin by name, or nullptr.
  virtual Plugin* plugin(std::string_view name) = 0;
  // Files and folders the user has dropped onto a window (a drag that only
  // crossed it brings nothing); called on the main thread.
  virtual void add_drop_listener(std::function<void(const std::vector<std::filesystem::path>&)> listener) = 0;
  // A web view's document has ended: a new one has taken its place (a
  // navigation, a reload, the engine's page for a failed load). Called on
  // the main thread as the new one commits, before it is drawn.
  virtual void add_document_end_listener(std::function<void(std::string_view webview_label)> listener) = 0;
};

// A native plugin: a name, an initialisation that registers its commands,
// and optionally scripts injected into every page before it runs.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Called while the application is built, in registration order, with the
  // plugin's own settings entry (nullptr when it has none).
  virtual Result<void> initialize(Runtime& runtime, const Json* settings, CommandSet& commands) = 0;
  // What the plugin's own page behaviour needs (replacing a page function
  // with a call of its commands, say); injected into every page.
  virtual std::string page_script() const { return {}; }
  // A helper object put on a global for the page's convenience; injected
  // only when the configuration exposes a global API.
  virtual std::string global_api_script() const { return {}; }
  // Called on the main thread when the application quits.
  virtual void on_exit() {}
  // Called when the process is about to end at once, without the orderly
  // quit: on another thread when quitting overran its time (perhaps while
  // on_exit still runs), on the main thread when the display failed (perhaps
  // more than once). Keep what must not be lost and wait for nothing else.
  virtual void on_forced_exit() {}
};

// A plugin that is its commands and nothing else: a name and the function
// that registers them.
class CommandPlugin final : public Plugin {
 public:
  using Initialize = Result<void> (*)(Runtime& runtime, const Json* settings, CommandSet& commands);
  CommandPlugin(std::string name, Initialize initialize) : name_(std::move(name)), initialize_(initialize) {}
  std::string_view name() const override { return name_; }
  Result<void> initialize(Runtime& runtime, const Json* settings, CommandSet& commands) override {
    return initialize_(runtime, settings, commands);
  }

 private:
  std::string name_;
  Initialize initialize_;
};

}  // namespace velmora
