/*
 * Sorts a navigation the page asks for by its URI scheme, compared in lower case, into load here,
 * hand to the desktop, or ignore. New-window requests are handed out only for web, mail and phone
 * links. In-place mail and phone links go out, schemes the engine can show load, and anything else
 * is dropped.
 */
#include "gtk/navigation.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string>

#include "gtk/scheme.h"

namespace velmora {
namespace {

std::string scheme_of(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(uri.substr(0, colon));
  std::ranges::transform(scheme, scheme.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return scheme;
}

bool one_of(std::string_view scheme, std::initializer_list<std::string_view> list) {
  return std::ranges::find(list, scheme) != list.end();
}

}  // namespace

NavigationVerdict navigation_verdict(std::string_view uri, bool new_window) {
  auto scheme = scheme_of(uri);
  if (new_window)
    return one_of(scheme, {"http", "https", "mailto", "tel"}) ? NavigationVerdict::open_externally
                                                              : NavigationVerdict::drop;
  if (one_of(scheme, {"mailto", "tel"})) return NavigationVerdict::open_externally;
  // What the engine can show. Another scheme would put the engine's "can't
  // be shown" page in place of the application.
  if (one_of(scheme, {"http", "https", "about", "data", "blob", "file", page_scheme}))
    return NavigationVerdict::proceed;
  return NavigationVerdict::drop;
}

}  // namespace velmora
