#include "bridge/links.h"

#include <algorithm>
#include <array>
#include <string>

#include "bridge/request.h"
#include "core/ascii.h"
#include "core/url.h"

namespace velmora {
namespace {

std::string scheme_of(std::string_view url) {
  auto colon = url.find(':');
  return colon == std::string_view::npos ? std::string() : to_ascii_lower(url.substr(0, colon));
}

// The header fields of an ordinary mail link (RFC 6068). Mail programs know
// others, and some of those reach the user's files: "attach" or
// "attachment" attaches a named local file, "insert" puts one's text into
// the message. No page can know every such name, so only these pass.
constexpr std::array<std::string_view, 6> mail_header_names{"to", "cc", "bcc", "subject", "body", "in-reply-to"};

bool is_mail_header_name(std::string_view name) {
  return std::ranges::find(mail_header_names, to_ascii_lower(name)) != mail_header_names.end();
}

// The fields after the link's "?", separated by "&" or ";": each name,
// decoded once, must be an ordinary header's. A name that still holds an
// escape after that ("%2561ttach") is none of them.
bool field_names_allowed(std::string_view query) {
  for (;;) {
    auto end = query.find_first_of("&;");
    auto field = query.substr(0, end);
    if (!field.empty()) {
      auto name = percent_decode(field.substr(0, field.find('=')));
      if (!name || !is_mail_header_name(*name)) return false;
    }
    if (end == std::string_view::npos) return true;
    query.remove_prefix(end + 1);
  }
}

// Some mail programs decode the whole link before they split it, so for
// them an escaped "?", "&" or ";" starts a field as well. Every field such a
// reading finds that has a name and a value must name an ordinary header
// too; text without "=" (a question mark in a subject, "Q&A") is no field.
bool decoded_field_names_allowed(std::string_view decoded) {
  constexpr std::string_view starts = "?&;";
  for (auto cut = decoded.find_first_of(starts); cut != std::string_view::npos;
       cut = decoded.find_first_of(starts, cut + 1)) {
    auto field = decoded.substr(cut + 1);
    field = field.substr(0, field.find_first_of(starts));
    auto equals = field.find('=');
    if (equals != std::string_view::npos && !is_mail_header_name(field.substr(0, equals))) return false;
  }
  return true;
}

Result<void> check_mail_link(std::string_view url, std::string_view after_colon) {
  auto decoded = percent_decode(after_colon);
  if (!decoded) return fail("refusing to open \"" + std::string(url) + "\": the link has a malformed escape");
  auto query = after_colon.find('?');
  if (!decoded_field_names_allowed(*decoded) ||
      (query != std::string_view::npos && !field_names_allowed(after_colon.substr(query + 1))))
    return fail("refusing to open \"" + std::string(url) + "\": mailto links that name attachments are not opened");
  return {};
}

}  // namespace

LinkKind link_kind(std::string_view url) {
  auto scheme = scheme_of(url);
  if (scheme == "http" || scheme == "https") return LinkKind::web;
  if (scheme == "mailto" || scheme == "tel") return LinkKind::mail_or_phone;
  return LinkKind::other;
}

Result<void> check_openable_url(std::string_view url) {
  // Only links a clinician would follow: the web, e-mail and telephone.
  // Anything that could name a local file or program is refused.
  if (url.empty()) return fail("refusing to open an empty URL");
  if (std::ranges::any_of(url, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
    return fail("refusing to open a URL with blanks or control characters");
  auto after_colon = url.substr(url.find(':') + 1);  // the whole URL when it has no colon: then it is no link
  switch (link_kind(url)) {
    case LinkKind::web:
      if (auto parsed = Url::parse(url); !parsed)
        return fail("refusing to open a malformed URL: " + parsed.error().message);
      return {};
    case LinkKind::mail_or_phone:
      if (after_colon.empty()) break;
      if (scheme_of(url) == "mailto") return check_mail_link(url, after_colon);
      return {};
    case LinkKind::other:
      break;
  }
  return fail("refusing to open \"" + std::string(url) + "\": only http, https, mailto and tel links are opened");
}

NavigationVerdict navigation_verdict(const NavigationRequest& request) {
  auto kind = link_kind(request.url);
  bool for_the_desktop = request.new_window ? kind != LinkKind::other : kind == LinkKind::mail_or_phone;
  if (for_the_desktop)
    return request.page_may_open_links || request.user_gesture ? NavigationVerdict::open_externally
                                                               : NavigationVerdict::drop;
  if (request.new_window) return NavigationVerdict::drop;
  // What the engine can show, except local files: a file there would take
  // the application's place, with the bridge injected into it. Another scheme
  // would put the engine's "can't be shown" page in place of the application.
  auto scheme = scheme_of(request.url);
  if (kind == LinkKind::web || scheme == "about" || scheme == "data" || scheme == "blob" || scheme == page_scheme)
    return NavigationVerdict::proceed;
  return NavigationVerdict::drop;
}

}  // namespace velmora
