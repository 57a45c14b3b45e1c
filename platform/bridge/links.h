#pragma once
// Which links leave the window for the desktop's programs, and what such a
// link may carry. These rules make no toolkit call; the backend asks them
// about every navigation and new-window request and about every link a page
// hands to `plugin:shell|open`.
#include <string_view>

#include "core/error.h"

namespace velmora {

// A page that may call this command may also send links to the desktop by
// navigating: one permission rule for both roads.
inline constexpr std::string_view open_link_command = "plugin:shell|open";

// The one list of schemes the desktop is handed: web pages, which the window
// can also show itself, and mail and phone links, which only the desktop's
// programs handle. The scheme matches in any letter case.
enum class LinkKind { web, mail_or_phone, other };
LinkKind link_kind(std::string_view url);

// Whether a URL may be handed to the desktop's default handler: web, mail and
// phone links only, and mail links carrying ordinary header fields only.
// The error text starts with "refusing to open".
Result<void> check_openable_url(std::string_view url);

enum class NavigationVerdict {
  proceed,          // the engine loads it as usual
  open_externally,  // handed to the link opener; the page stays
  drop,             // ignored; the page stays
};

struct NavigationRequest {
  std::string_view url;
  // A request for another window (target="_blank", window.open): the
  // application has one window, so such a link can only go to the desktop.
  bool new_window = false;
  // The engine says the user's own click or key caused it.
  bool user_gesture = false;
  // The permission table grants `open_link_command` to the page on show.
  bool page_may_open_links = false;
};

// The window shows web pages and the application's own pages, never a local
// file. A link for the desktop leaves only when the page may open links or
// the user asked for it; otherwise it is dropped.
NavigationVerdict navigation_verdict(const NavigationRequest& request);

}  // namespace velmora
