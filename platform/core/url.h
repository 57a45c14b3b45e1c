#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace velmora {

// An absolute URL with an authority (scheme://host[:port]/path?query#fragment).
// Scheme and host are lower-cased; the path of a URL with an authority is at
// least "/". Only what the shell compares is parsed: opaque URLs (data:,
// about:, mailto:) are refused because no caller or setting may be one.
struct Url {
  std::string scheme;
  std::string host;                  // IPv6 literals keep their brackets
  std::optional<std::uint16_t> port;  // absent: the scheme's default
  std::string path;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  static Result<Url> parse(std::string_view text);

  // The port that is in effect: the explicit one or the scheme's default.
  std::optional<std::uint16_t> effective_port() const;
  // scheme://host[:port] with the default port left out.
  std::string origin() const;
  std::string to_string() const;
  bool same_origin(const Url& other) const;
};

// True when host is a loopback name or address (localhost, 127.0.0.0/8, [::1]).
bool is_loopback_host(std::string_view host);

}  // namespace velmora
