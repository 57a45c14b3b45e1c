#include "gtk/display_failure.h"

#include <gdk/gdkx.h>

namespace velmora {
namespace {

// Set once and kept until the process ends: Xlib may call the handlers at
// any moment after that.
std::function<void()>* keep_hook = nullptr;
XErrorHandler gdk_error_handler = nullptr;
XIOErrorHandler gdk_io_error_handler = nullptr;

// GDK's handler decides whether the error was expected, under one of its
// error traps, and ends the process when it was not; only it can tell, so
// ours keeps what matters first, whatever the error.
int on_x_error(Display* display, XErrorEvent* event) {
  (*keep_hook)();
  return gdk_error_handler ? gdk_error_handler(display, event) : 0;
}

// No request may be sent to the display from here: it is gone.
int on_x_io_error(Display* display) {
  (*keep_hook)();
  return gdk_io_error_handler ? gdk_io_error_handler(display) : 0;
}

}  // namespace

void keep_on_display_failure(std::function<void()> keep) {
  if (keep_hook || !GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
  keep_hook = new std::function<void()>(std::move(keep));
  // GDK put its own handlers in place when it opened the display; they stay
  // the ones that decide, behind ours. GDK's error traps swap in its handler
  // while they are pushed and put ours back when they are popped.
  gdk_error_handler = XSetErrorHandler(on_x_error);
  gdk_io_error_handler = XSetIOErrorHandler(on_x_io_error);
}

}  // namespace velmora
