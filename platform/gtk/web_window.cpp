// What a window's queries read from GTK and GDK, in physical pixels:
// GTK's logical pixels times the scale factor.
#include "gtk/web_window.h"

#include "core/ascii.h"

namespace velmora {
namespace {

// Top-level geometry in logical pixels: the client area and the frame
// around it (the same when no window manager draws a frame).
struct Geometry {
  // Both rectangles use root-window coordinates, so the gap between outer and inner on each side
  // is the frame.
  GdkRectangle inner{}, outer{};
};

// Before the window is realized there is no GdkWindow to ask, so GTK's stored position and size
// fill both rectangles. Once realized, the origin is the client area's top-left on the root
// window, and the frame extents include any decoration.
Geometry geometry(GtkWindow* window) {
  Geometry g;
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window)); gdk && gtk_widget_get_realized(GTK_WIDGET(window))) {
    gdk_window_get_origin(gdk, &g.inner.x, &g.inner.y);
    g.inner.width = gdk_window_get_width(gdk);
    g.inner.height = gdk_window_get_height(gdk);
    gdk_window_get_frame_extents(gdk, &g.outer);
  } else {
    gtk_window_get_position(window, &g.inner.x, &g.inner.y);
    gtk_window_get_size(window, &g.inner.width, &g.inner.height);
    g.outer = g.inner;
  }
  return g;
}

// Multiplies every field, origin included, by the scale: {10, 20, 800, 600} at scale 2 becomes
// {20, 40, 1600, 1200}.
Rect scaled(const GdkRectangle& r, int s) { return {r.x * s, r.y * s, r.width * s, r.height * s}; }

std::optional<Monitor> monitor_of(GdkMonitor* monitor) {
  if (monitor == nullptr) return std::nullopt;
  // Each monitor is scaled by its own factor, not the window's, so monitors in a mixed-scale setup
  // report different multipliers.
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle area{}, work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  // A null model name becomes an empty optional, not an empty string.
  const char* model = gdk_monitor_get_model(monitor);
  return Monitor{model ? std::optional<std::string>(model) : std::nullopt, scaled(area, scale), scaled(work, scale),
                 scale};
}

GdkDisplay* display_of(GtkWindow* window) { return gtk_widget_get_display(GTK_WIDGET(window)); }

// Returns false for every state while the widget has no GdkWindow, so an unrealized window reads
// as neither fullscreen, minimized nor kept above.
bool has_state(GtkWindow* window, GdkWindowState state) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk && (gdk_window_get_state(gdk) & state);
}

}  // namespace

int GtkWebWindow::scale_factor() const { return gtk_widget_get_scale_factor(window_); }

Rect GtkWebWindow::inner_bounds() const { return scaled(geometry(gtk_window()).inner, scale_factor()); }

Rect GtkWebWindow::outer_bounds() const { return scaled(geometry(gtk_window()).outer, scale_factor()); }

// Measures the view's top-left inside the top-level, so y includes the menu slot above it: a
// 30-pixel bar at scale 2 gives y = 60. The view's own scale factor is used here.
Rect GtkWebWindow::webview_bounds() const {
  GtkWidget* view = GTK_WIDGET(webview_);
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(view, gtk_widget_get_toplevel(view), 0, 0, &x, &y);
  const int s = gtk_widget_get_scale_factor(view);
  return {x * s, y * s, gtk_widget_get_allocated_width(view) * s, gtk_widget_get_allocated_height(view) * s};
}

WindowState GtkWebWindow::state() const {
  GtkWindow* w = gtk_window();
  // Fullscreen, minimized and kept-above come from GDK state bits and are false before
  // realization; the other fields read GTK's own properties.
  return {.fullscreen = has_state(w, GDK_WINDOW_STATE_FULLSCREEN),
          .minimized = has_state(w, GDK_WINDOW_STATE_ICONIFIED),
          .maximized = bool(gtk_window_is_maximized(w)),
          .focused = bool(gtk_window_is_active(w)),
          .decorated = bool(gtk_window_get_decorated(w)),
          .resizable = bool(gtk_window_get_resizable(w)),
          .closable = bool(gtk_window_get_deletable(w)),
          .visible = bool(gtk_widget_get_visible(window_)),
          .enabled = bool(gtk_widget_is_sensitive(window_)),
          .kept_above = has_state(w, GDK_WINDOW_STATE_ABOVE)};
}

std::string GtkWebWindow::title() const {
  const char* title = gtk_window_get_title(gtk_window());
  // A window without a title yields an empty string, never a null pointer.
  return title ? title : "";
}

bool GtkWebWindow::dark_theme() const {
  GtkSettings* settings = gtk_settings_get_for_screen(gtk_window_get_screen(gtk_window()));
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  // g_object_get returns a newly allocated copy of the theme name, which is why it is freed once
  // it has been lowercased.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  // Lowercasing lets "Adwaita-Dark" pass the "-dark" test.
  std::string theme = to_ascii_lower(name ? name : "");
  g_free(name);
  // Themes name their dark variant "Name-dark" or "Name:dark".
  return prefer_dark || theme.ends_with("-dark") || theme.ends_with(":dark");
}

std::optional<Monitor> GtkWebWindow::current_monitor() const {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  // An unrealized window has no GdkWindow and therefore no current monitor yet.
  return gdk ? monitor_of(gdk_display_get_monitor_at_window(display_of(gtk_window()), gdk)) : std::nullopt;
}

std::optional<Monitor> GtkWebWindow::primary_monitor() const {
  return monitor_of(gdk_display_get_primary_monitor(display_of(gtk_window())));
}

std::vector<Monitor> GtkWebWindow::monitors() const {
  std::vector<Monitor> list;
  GdkDisplay* display = display_of(gtk_window());
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
    if (auto m = monitor_of(gdk_display_get_monitor(display, i))) list.push_back(std::move(*m));
  return list;
}

Result<std::pair<int, int>> GtkWebWindow::cursor_position() const {
  GdkSeat* seat = gdk_display_get_default_seat(display_of(gtk_window()));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  // Fails rather than reporting 0,0 when the display has no default seat or pointer.
  if (pointer == nullptr) return fail("no pointer device");
  int x = 0, y = 0;
  // The pointer's screen position is multiplied by this window's scale factor, even when the
  // pointer is over another monitor.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  const int s = scale_factor();
  return std::pair(x * s, y * s);
}

void GtkWebWindow::toggle_maximize() {
  GtkWindow* w = gtk_window();
  // A window that is not maximized is maximized only when it is resizable; a fixed-size window is
  // left as it is.
  if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
  else if (gtk_window_get_resizable(w)) gtk_window_maximize(w);
}

}  // namespace velmora
