#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>

#include "bridge/runtime.h"

namespace velmora {

class App;

// A top-level GtkWindow holding a vertical box: a slot for the menu bar,
// then the one web view.
class GtkWebWindow final : public Window, public std::enable_shared_from_this<GtkWebWindow> {
 public:
  GtkWebWindow(App& app, std::string label, GtkWidget* window, GtkWidget* menu_slot, WebKitWebView* webview);
  const std::string& label() const override { return label_; }
  Result<void> run_script(std::string script) override;
  int scale_factor() const override;
  Rect inner_bounds() const override;
  Rect outer_bounds() const override;
  Rect webview_bounds() const override;
  WindowState state() const override;
  std::string title() const override;
  bool dark_theme() const override;
  std::optional<Monitor> current_monitor() const override;
  std::optional<Monitor> primary_monitor() const override;
  std::vector<Monitor> monitors() const override;
  Result<std::pair<int, int>> cursor_position() const override;
  void toggle_maximize() override;

  // The toolkit's objects; main thread only.
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  WebKitWebView* webview() const { return webview_; }
  GtkWidget* menu_slot() const { return menu_slot_; }  // the box above the web view where a menu bar goes
  void mark_destroyed() { alive_ = false; }

 private:
  App& app_;
  std::string label_;

  GtkWidget* window_;
  GtkWidget* menu_slot_;
  WebKitWebView* webview_;
  std::atomic<bool> alive_{true};
};

// The toolkit's side of a window the portable code holds; nullptr for a
// window this backend did not make.
inline GtkWebWindow* gtk_side(Window* window) { return dynamic_cast<GtkWebWindow*>(window); }

}  // namespace velmora
