// "plugin:webview|…": the web views of the shell's windows, one per window
// and labelled like it. Positions are relative to the window's client area,
// in physical pixels.
#include "families/families_internal.h"

namespace velmora {

CommandSet webview_family(Runtime& runtime) {
  CommandSet set;
  // Every command of the family takes the calling window's "label".
  set.add_sync("get_all_webviews", RunOn::main, arg::fields(CallingLabel{}),
               [&runtime](Call&, std::monostate) -> Result<Json> {
    Json list = Json::array();
    for (const auto& w : runtime.windows()) list.push_back({{"label", w->label()}, {"windowLabel", w->label()}});
    return list;
  });
  set.add_sync("webview_position", RunOn::main, arg::fields(CallingWindow{&runtime}),
               [](Call&, std::shared_ptr<Window> window) -> Result<Json> {
                 auto r = window->webview_bounds();
                 return Json{{"x", r.x}, {"y", r.y}};
               });
  set.add_sync("webview_size", RunOn::main, arg::fields(CallingWindow{&runtime}),
               [](Call&, std::shared_ptr<Window> window) -> Result<Json> {
                 auto r = window->webview_bounds();
                 return Json{{"width", r.width}, {"height", r.height}};
               });
  return set;
}

}  // namespace velmora
