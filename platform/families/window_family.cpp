// "plugin:window|…": answered for the window that sent the call.
#include <gtk/gtk.h>

#include "families/families_internal.h"

namespace velmora {
namespace {

Result<GtkWindow*> calling_window(Runtime& runtime, const Call& call) {
  auto window = runtime.find_window(call.caller.window_label);
  if (!window) return fail("window not found");
  return GTK_WINDOW(window->native_window());
}

}  // namespace

CommandSet window_family(Runtime& runtime) {
  CommandSet set;
  set.add_sync("title", RunOn::main, [&runtime](Call& call) -> Result<Json> {
    auto w = calling_window(runtime, call);
    if (!w) return std::unexpected(w.error());
    const char* title = gtk_window_get_title(*w);
    return std::string(title ? title : "");
  });
  return set;
}

}  // namespace velmora
