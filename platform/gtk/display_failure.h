#pragma once
// When the display fails under the program: an X error that GDK did not
// expect (a window destroyed from outside, as when the window manager
// crashes), or the connection to the display lost. GDK then ends the
// process at once, with status 1, without the orderly quit.
#include <functional>

namespace velmora {

// From now on `keep` runs before GDK ends the process for such a failure,
// so what must not be lost is saved first. It may also run for a warning of
// GDK's that ends nothing, so it must be harmless to run at any time, from
// any thread, more than once. Call it once, on the main thread, once GTK is
// initialized; it does nothing on a display that is not X11.
void keep_on_display_failure(std::function<void()> keep);

}  // namespace velmora
