#include "gtk/drop_watch.h"

#include <memory>
#include <optional>
#include <vector>

#include "gtk/gobject_ptr.h"
#include "gtk/main_loop.h"

namespace velmora {
namespace {

struct DropState {
  std::function<void(const Drop&)> on_drop;
  DropTracker tracker;
  // Held so that a new drag never gets an ended one's address.
  GObjectPtr<GdkDragContext> drag;

  // The tracker for the drag of `context`, started afresh for a new drag.
  DropTracker& tracker_for(GdkDragContext* context) {
    if (drag.get() != context) {
      drag = take_ref(context);
      tracker.begin();
    }
    return tracker;
  }
  void report(const std::optional<Drop>& drop) const {
    if (drop) on_drop(*drop);
  }
};

}  // namespace

void watch_drops(WebKitWebView* webview, std::function<void(const Drop&)> on_drop) {
  auto state = std::make_shared<DropState>();
  state->on_drop = std::move(on_drop);
  // Both handlers run before the engine's own and leave the signal to it:
  // the page's drag events go on as the engine has them.
  connect(webview, "drag-data-received",
          [state](GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint) {
            gchar** uris = gtk_selection_data_get_uris(data);
            if (uris == nullptr) return;  // another of the drag's formats
            std::vector<std::string> list(uris, uris + g_strv_length(uris));
            g_strfreev(uris);
            state->report(state->tracker_for(context).offered(list));
          });
  connect(webview, "drag-drop", [state](GtkWidget*, GdkDragContext* context, gint x, gint y, guint) -> gboolean {
    state->report(state->tracker_for(context).dropped(DropPoint{x, y}));
    return FALSE;
  });
}

}  // namespace velmora
