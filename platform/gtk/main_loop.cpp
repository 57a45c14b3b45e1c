/*
 * Queues a callable as a one-shot GLib idle source; GLib's destroy notify deletes it with the
 * source, whether it ran or not.
 */
#include "gtk/main_loop.h"

namespace velmora {

void post_to_main(std::move_only_function<void()> fn, int priority) {
  using Fn = std::move_only_function<void()>;
  g_idle_add_full(
      priority,
      [](gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Fn(std::move(fn)), [](gpointer data) { delete static_cast<Fn*>(data); });
}

}  // namespace velmora
