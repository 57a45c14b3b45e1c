// "plugin:window|…": answered for the window that sent the call. Positions
// and sizes are in physical pixels: GTK's logical pixels times the window's
// scale factor.
#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>

#include "families/families_internal.h"

namespace velmora {
namespace {

Json point(int x, int y) { return Json{{"x", x}, {"y", y}}; }
Json extent(int width, int height) { return Json{{"width", width}, {"height", height}}; }

// Top-level geometry in logical pixels: the client area and the frame
// around it (the same when no window manager draws a frame).
struct Geometry {
  GdkRectangle inner{}, outer{};
};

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

// The client area or the frame, in physical pixels.
GdkRectangle physical(GtkWindow* window, GdkRectangle Geometry::*which) {
  const int s = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  GdkRectangle r = geometry(window).*which;
  return {r.x * s, r.y * s, r.width * s, r.height * s};
}

Json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle area{}, work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  return Json{{"name", model ? Json(model) : Json(nullptr)},
              {"position", point(area.x * scale, area.y * scale)},
              {"size", extent(area.width * scale, area.height * scale)},
              {"workArea",
               {{"position", point(work.x * scale, work.y * scale)},
                {"size", extent(work.width * scale, work.height * scale)}}},
              {"scaleFactor", scale}};
}

GdkDisplay* display_of(GtkWindow* window) { return gtk_widget_get_display(GTK_WIDGET(window)); }

bool is_dark_theme(GtkWindow* window) {
  GtkSettings* settings = gtk_settings_get_for_screen(gtk_window_get_screen(window));
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  std::string theme = name ? name : "";
  g_free(name);
  std::ranges::transform(theme, theme.begin(), [](unsigned char c) { return std::tolower(c); });
  // Themes name their dark variant "Name-dark" or "Name:dark".
  return prefer_dark || theme.ends_with("-dark") || theme.ends_with(":dark");
}

bool has_state(GtkWindow* window, GdkWindowState state) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk && (gdk_window_get_state(gdk) & state);
}

using WindowQuery = std::function<Result<Json>(GtkWindow*, const Call&)>;

void add_query(CommandSet& set, Runtime& runtime, std::string name, WindowQuery query) {
  set.add_sync(std::move(name), RunOn::main, arg::fields(CallingWindow{&runtime}),
               [query = std::move(query)](Call& call, std::shared_ptr<Window> window) -> Result<Json> {
                 return query(GTK_WINDOW(window->native_window()), call);
               });
}

using SimpleQuery = Json (*)(GtkWindow*);
void add_query(CommandSet& set, Runtime& runtime, std::string name, SimpleQuery query) {
  add_query(set, runtime, std::move(name), [query](GtkWindow* w, const Call&) -> Result<Json> { return query(w); });
}

}  // namespace

Result<std::shared_ptr<Window>> CallingWindow::take(Json* label, const Call& call) const {
  auto named = arg::optional(name, arg::Text{}).take(label, call);
  if (!named) return std::unexpected(named.error());
  if (*named && **named != call.caller.window_label)
    return fail("window " + **named + " is not the calling window");
  auto window = runtime->find_window(call.caller.window_label);
  if (!window) return fail("window not found: " + call.caller.window_label);
  return window;
}

CommandSet window_family(Runtime& runtime) {
  CommandSet set;
  set.add_sync("get_all_windows", RunOn::main, [&runtime](Call&) -> Result<Json> {
    Json labels = Json::array();
    for (const auto& w : runtime.windows()) labels.push_back(w->label());
    return labels;
  });
  add_query(set, runtime, "scale_factor", [](GtkWindow* w) -> Json { return gtk_widget_get_scale_factor(GTK_WIDGET(w)); });
  add_query(set, runtime, "inner_position", [](GtkWindow* w) -> Json {
    auto r = physical(w, &Geometry::inner);
    return point(r.x, r.y);
  });
  add_query(set, runtime, "outer_position", [](GtkWindow* w) -> Json {
    auto r = physical(w, &Geometry::outer);
    return point(r.x, r.y);
  });
  add_query(set, runtime, "inner_size", [](GtkWindow* w) -> Json {
    auto r = physical(w, &Geometry::inner);
    return extent(r.width, r.height);
  });
  add_query(set, runtime, "outer_size", [](GtkWindow* w) -> Json {
    auto r = physical(w, &Geometry::outer);
    return extent(r.width, r.height);
  });
  add_query(set, runtime, "is_fullscreen", [](GtkWindow* w) -> Json { return has_state(w, GDK_WINDOW_STATE_FULLSCREEN); });
  add_query(set, runtime, "is_minimized", [](GtkWindow* w) -> Json { return has_state(w, GDK_WINDOW_STATE_ICONIFIED); });
  add_query(set, runtime, "is_maximized", [](GtkWindow* w) -> Json { return bool(gtk_window_is_maximized(w)); });
  add_query(set, runtime, "is_focused", [](GtkWindow* w) -> Json { return bool(gtk_window_is_active(w)); });
  add_query(set, runtime, "is_decorated", [](GtkWindow* w) -> Json { return bool(gtk_window_get_decorated(w)); });
  add_query(set, runtime, "is_resizable", [](GtkWindow* w) -> Json { return bool(gtk_window_get_resizable(w)); });
  // GTK has no separate switch: a window can be maximized when it can be
  // resized, and any top-level window can be minimized.
  add_query(set, runtime, "is_maximizable", [](GtkWindow* w) -> Json { return bool(gtk_window_get_resizable(w)); });
  add_query(set, runtime, "is_minimizable", [](GtkWindow*) -> Json { return true; });
  add_query(set, runtime, "is_closable", [](GtkWindow* w) -> Json { return bool(gtk_window_get_deletable(w)); });
  add_query(set, runtime, "is_visible", [](GtkWindow* w) -> Json { return bool(gtk_widget_get_visible(GTK_WIDGET(w))); });
  add_query(set, runtime, "is_enabled", [](GtkWindow* w) -> Json { return bool(gtk_widget_is_sensitive(GTK_WIDGET(w))); });
  add_query(set, runtime, "title", [](GtkWindow* w) -> Json {
    const char* title = gtk_window_get_title(w);
    return std::string(title ? title : "");
  });
  add_query(set, runtime, "current_monitor", [](GtkWindow* w) -> Json {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    return gdk ? monitor_json(gdk_display_get_monitor_at_window(display_of(w), gdk)) : Json(nullptr);
  });
  add_query(set, runtime, "primary_monitor",
            [](GtkWindow* w) -> Json { return monitor_json(gdk_display_get_primary_monitor(display_of(w))); });
  add_query(set, runtime, "available_monitors", [](GtkWindow* w) -> Json {
    Json list = Json::array();
    GdkDisplay* display = display_of(w);
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return list;
  });
  // The point is in physical desktop pixels; a point on no monitor gives null.
  set.add_sync("monitor_from_point", RunOn::main,
               arg::fields(CallingWindow{&runtime}, arg::required("x", arg::Number{}), arg::required("y", arg::Number{})),
               [](Call&, std::shared_ptr<Window> window, double x, double y) -> Result<Json> {
                 GdkDisplay* display = display_of(GTK_WINDOW(window->native_window()));
                 for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
                   GdkMonitor* m = gdk_display_get_monitor(display, i);
                   GdkRectangle r{};
                   gdk_monitor_get_geometry(m, &r);
                   const double s = gdk_monitor_get_scale_factor(m);
                   if (x >= r.x * s && x < (r.x + r.width) * s && y >= r.y * s && y < (r.y + r.height) * s)
                     return monitor_json(m);
                 }
                 return nullptr;
               });
  // Desktop coordinates of the pointer, in physical pixels.
  add_query(set, runtime, "cursor_position", [](GtkWindow* w, const Call&) -> Result<Json> {
    GdkSeat* seat = gdk_display_get_default_seat(display_of(w));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return fail("no pointer device");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    const int s = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    return point(x * s, y * s);
  });
  add_query(set, runtime, "theme", [](GtkWindow* w) -> Json { return is_dark_theme(w) ? "dark" : "light"; });
  // The window manager reports "keep above" once it has applied it; without
  // one (or before it answers) the window's setting stands.
  add_query(set, runtime, "is_always_on_top", [&runtime](GtkWindow* w, const Call& call) -> Result<Json> {
    if (has_state(w, GDK_WINDOW_STATE_ABOVE)) return true;
    for (const auto& s : runtime.context().config.windows)
      if (s.label == call.caller.window_label) return s.always_on_top;
    return false;
  });
  add_query(set, runtime, "internal_toggle_maximize", [](GtkWindow* w) -> Json {
    if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
    else if (gtk_window_get_resizable(w)) gtk_window_maximize(w);
    return nullptr;
  });
  return set;
}

}  // namespace velmora
