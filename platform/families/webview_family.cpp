// "plugin:webview|…": the web views of the shell's windows, one per window
// and labelled like it. Positions are relative to the window's client area,
// in physical pixels.
#include <gtk/gtk.h>

#include "families/families_internal.h"

namespace velmora {
CommandSet webview_family(Runtime& runtime) {
  CommandSet set;
  set.add_sync("get_all_webviews", RunOn::main, [&runtime](Call&) -> Result<Json> {
    Json list = Json::array();
    for (const auto& w : runtime.windows()) list.push_back({{"label", w->label()}, {"windowLabel", w->label()}});
    return list;
  });
  set.add_sync("webview_position", RunOn::main, arg::fields(CallingWindow{&runtime}),
               [](Call&, std::shared_ptr<Window> window) -> Result<Json> {
    auto* view = GTK_WIDGET(window->native_webview());
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(view, gtk_widget_get_toplevel(view), 0, 0, &x, &y);
    const int s = gtk_widget_get_scale_factor(view);
    return Json{{"x", x * s}, {"y", y * s}};
  });
  set.add_sync("webview_size", RunOn::main, arg::fields(CallingWindow{&runtime}),
               [](Call&, std::shared_ptr<Window> window) -> Result<Json> {
    auto* view = GTK_WIDGET(window->native_webview());
    const int s = gtk_widget_get_scale_factor(view);
    return Json{{"width", gtk_widget_get_allocated_width(view) * s},
                {"height", gtk_widget_get_allocated_height(view) * s}};
  });
  return set;
}

}  // namespace velmora
