/* Preloaded into a GTK program (LD_PRELOAD): ticks the default main context
 * every millisecond and logs every gap between two ticks longer than 2 ms
 * to $VELMORA_STALL_LOG as "wall-clock start in ms, gap in ms", so a
 * benchmark can tell how long the main loop stood still during a call. */
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>

static FILE* log_file;
static gint64 last_tick;

static gboolean tick(gpointer unused) {
  (void)unused;
  gint64 now = g_get_monotonic_time();
  gint64 gap = now - last_tick;
  if (gap > 2000) {
    gint64 began = g_get_real_time() - gap;
    fprintf(log_file, "%.3f %.3f\n", began / 1000.0, gap / 1000.0);
    fflush(log_file);
  }
  last_tick = now;
  return G_SOURCE_CONTINUE;
}

__attribute__((constructor)) static void start_probe(void) {
  const char* path = getenv("VELMORA_STALL_LOG");
  if (path == NULL || (log_file = fopen(path, "w")) == NULL) return;
  /* The engine's own processes are not watched. */
  unsetenv("VELMORA_STALL_LOG");
  unsetenv("LD_PRELOAD");
  last_tick = g_get_monotonic_time();
  g_timeout_add(1, tick, NULL);
}
