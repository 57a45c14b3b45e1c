#include "gtk/display_failure.h"

#include <gdk/gdkx.h>

#include <cstring>

namespace velmora {
namespace {

// Set once and kept until the process ends: the handlers may run at any
// moment after that.
std::function<void()>* keep_hook = nullptr;
XIOErrorHandler gdk_io_error_handler = nullptr;

// A lost connection: GDK's handler reports it and ends the process. No
// request may be sent to the display from here.
int on_x_io_error(Display* display) {
  (*keep_hook)();
  return gdk_io_error_handler ? gdk_io_error_handler(display) : 0;
}

// An X error is GDK's to judge: only it knows whether one of its error traps
// expected it, and its handler takes Xlib's place whenever a trap is pushed,
// so a handler of ours would miss the errors that arrive then. What it does
// with one it did not expect is warn, then end the process; the warning is
// the last moment the program has.
GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
    for (gsize i = 0; i < count; ++i)
      if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].length < 0 &&
          std::strcmp(static_cast<const char*>(fields[i].value), "Gdk") == 0)
        (*keep_hook)();
  }
  return g_log_writer_default(level, fields, count, nullptr);
}

}  // namespace

void keep_on_display_failure(std::function<void()> keep) {
  if (keep_hook || !GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
  keep_hook = new std::function<void()>(std::move(keep));
  g_log_set_writer_func(write_log, nullptr, nullptr);
  // GDK put its handler in place when it opened the display; it still
  // decides, after ours.
  gdk_io_error_handler = XSetIOErrorHandler(on_x_io_error);
}

}  // namespace velmora
