#pragma once
// What a window does with a navigation its page asks for. The window shows
// web pages only; links for the mail or phone program go to the desktop,
// and nothing the engine cannot show may replace the page on show.
#include <string_view>

namespace velmora {

enum class NavigationVerdict {
  proceed,          // the engine loads it as usual
  open_externally,  // handed to the link opener; the page stays
  drop,             // ignored; the page stays
};

// `new_window` is a request for another window (target="_blank",
// window.open): the application has one window, so such a link opens in the
// desktop's browser or mail program instead.
NavigationVerdict navigation_verdict(std::string_view uri, bool new_window);

}  // namespace velmora
