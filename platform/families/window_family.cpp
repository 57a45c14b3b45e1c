// "plugin:window|…": answered for the window that sent the call. Positions
// and sizes are in physical pixels: the toolkit's logical pixels times the
// window's scale factor.
#include "families/families_internal.h"

namespace velmora {
namespace {

// These are the JSON shapes shared by every position and size answer.
Json point(int x, int y) { return Json{{"x", x}, {"y", y}}; }
Json extent(int width, int height) { return Json{{"width", width}, {"height", height}}; }

// A missing monitor becomes JSON null rather than an error; a monitor without a name gets null for
// "name".
Json monitor_json(const std::optional<Monitor>& monitor) {
  if (!monitor) return nullptr;
  const Rect& area = monitor->area;
  const Rect& work = monitor->work_area;
  return Json{{"name", monitor->name ? Json(*monitor->name) : Json(nullptr)},
              {"position", point(area.x, area.y)},
              {"size", extent(area.width, area.height)},
              {"workArea", {{"position", point(work.x, work.y)}, {"size", extent(work.width, work.height)}}},
              {"scaleFactor", monitor->scale_factor}};
}

using WindowQuery = std::function<Result<Json>(Window&, const Call&)>;

// Registers a main-thread command whose only argument resolves the calling window, then hands that
// window to the query, which may fail.
void add_query(CommandSet& set, Runtime& runtime, std::string name, WindowQuery query) {
  set.add_sync(std::move(name), RunOn::main, arg::fields(CallingWindow{&runtime}),
               [query = std::move(query)](Call& call, std::shared_ptr<Window> window) -> Result<Json> {
                 return query(*window, call);
               });
}

using SimpleQuery = Json (*)(Window&);
// This overload is for queries that need only the window and cannot fail. Captureless lambdas
// returning Json convert to this pointer type, while capturing ones use the overload above.
void add_query(CommandSet& set, Runtime& runtime, std::string name, SimpleQuery query) {
  add_query(set, runtime, std::move(name), [query](Window& w, const Call&) -> Result<Json> { return query(w); });
}

}  // namespace

// The label argument is optional and may only name the caller's own window, so these commands
// never answer for another window.
Result<std::monostate> CallingLabel::take(Json* label, const Call& call) const {
  auto named = arg::optional(name, arg::Text{}).take(label, call);
  if (!named) return std::unexpected(named.error());
  if (*named && **named != call.caller.window_label)
    return fail("window " + **named + " is not the calling window");
  return {};
}

Result<std::shared_ptr<Window>> CallingWindow::take(Json* label, const Call& call) const {
  // The label is checked before the lookup, so a mismatched label fails even when the named window
  // exists.
  if (auto own = CallingLabel{name}.take(label, call); !own) return std::unexpected(own.error());
  // The lookup always uses the caller's label, never the one passed in.
  auto window = runtime->find_window(call.caller.window_label);
  if (!window) return fail("window not found: " + call.caller.window_label);
  return window;
}

CommandSet window_family(Runtime& runtime) {
  CommandSet set;
  // Like every command of the family it takes the calling window's "label".
  set.add_sync("get_all_windows", RunOn::main, arg::fields(CallingLabel{}),
               [&runtime](Call&, std::monostate) -> Result<Json> {
    Json labels = Json::array();
    for (const auto& w : runtime.windows()) labels.push_back(w->label());
    return labels;
  });
  add_query(set, runtime, "scale_factor", [](Window& w) -> Json { return w.scale_factor(); });
  // The client area ("inner") and the whole window with its frame ("outer").
  using Bounds = Rect (Window::*)() const;
  // Two member pointers give four commands: inner_position, inner_size, outer_position and
  // outer_size.
  for (auto [prefix, bounds] : {std::pair<std::string, Bounds>{"inner", &Window::inner_bounds},
                                std::pair<std::string, Bounds>{"outer", &Window::outer_bounds}}) {
    add_query(set, runtime, prefix + "_position", [bounds](Window& w, const Call&) -> Result<Json> {
      // The call goes through the member pointer chosen in the loop, so one lambda serves both
      // inner and outer bounds.
      auto r = (w.*bounds)();
      return point(r.x, r.y);
    });
    add_query(set, runtime, prefix + "_size", [bounds](Window& w, const Call&) -> Result<Json> {
      auto r = (w.*bounds)();
      return extent(r.width, r.height);
    });
  }
  add_query(set, runtime, "is_fullscreen", [](Window& w) -> Json { return w.state().fullscreen; });
  add_query(set, runtime, "is_minimized", [](Window& w) -> Json { return w.state().minimized; });
  add_query(set, runtime, "is_maximized", [](Window& w) -> Json { return w.state().maximized; });
  add_query(set, runtime, "is_focused", [](Window& w) -> Json { return w.state().focused; });
  add_query(set, runtime, "is_decorated", [](Window& w) -> Json { return w.state().decorated; });
  add_query(set, runtime, "is_resizable", [](Window& w) -> Json { return w.state().resizable; });
  // There is no separate switch: a window can be maximized when it can be
  // resized, and any top-level window can be minimized.
  add_query(set, runtime, "is_maximizable", [](Window& w) -> Json { return w.state().resizable; });
  // This answers a constant, because the window is never asked.
  add_query(set, runtime, "is_minimizable", [](Window&) -> Json { return true; });
  add_query(set, runtime, "is_closable", [](Window& w) -> Json { return w.state().closable; });
  add_query(set, runtime, "is_visible", [](Window& w) -> Json { return w.state().visible; });
  add_query(set, runtime, "is_enabled", [](Window& w) -> Json { return w.state().enabled; });
  add_query(set, runtime, "title", [](Window& w) -> Json { return w.title(); });
  add_query(set, runtime, "current_monitor", [](Window& w) -> Json { return monitor_json(w.current_monitor()); });
  add_query(set, runtime, "primary_monitor", [](Window& w) -> Json { return monitor_json(w.primary_monitor()); });
  add_query(set, runtime, "available_monitors", [](Window& w) -> Json {
    Json list = Json::array();
    for (const auto& m : w.monitors()) list.push_back(monitor_json(m));
    return list;
  });
  // The point is in physical desktop pixels; a point on no monitor gives null.
  set.add_sync("monitor_from_point", RunOn::main,
               arg::fields(CallingWindow{&runtime}, arg::required("x", arg::Number{}), arg::required("y", arg::Number{})),
               [](Call&, std::shared_ptr<Window> window, double x, double y) -> Result<Json> {
                 // The test is half-open: with x = 0 and width 1920, the area holds x = 1919.5 but
                 // not 1920, which belongs to a neighbour. If areas overlap, the first monitor
                 // listed wins.
                 for (const auto& m : window->monitors()) {
                   const Rect& r = m.area;
                   if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return monitor_json(m);
                 }
                 return nullptr;
               });
  // Desktop coordinates of the pointer, in physical pixels.
  add_query(set, runtime, "cursor_position", [](Window& w, const Call&) -> Result<Json> {
    // A failure to read the pointer is passed through as the command's error.
    auto at = w.cursor_position();
    if (!at) return std::unexpected(at.error());
    return point(at->first, at->second);
  });
  // This answers the string "dark" or "light", not a boolean.
  add_query(set, runtime, "theme", [](Window& w) -> Json { return w.dark_theme() ? "dark" : "light"; });
  // The window manager reports "keep above" once it has applied it; without
  // one (or before it answers) the window's setting stands.
  add_query(set, runtime, "is_always_on_top", [&runtime](Window& w, const Call& call) -> Result<Json> {
    // The reported state wins first. Otherwise the answer is the always_on_top of the first
    // configured window whose label matches the caller, and false when none matches.
    if (w.state().kept_above) return true;
    for (const auto& s : runtime.context().config.windows)
      if (s.label == call.caller.window_label) return s.always_on_top;
    return false;
  });
  add_query(set, runtime, "internal_toggle_maximize", [](Window& w) -> Json {
    // Unlike the other queries this one changes the window, and it answers null.
    w.toggle_maximize();
    return nullptr;
  });
  return set;
}

}  // namespace velmora
