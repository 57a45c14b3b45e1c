#include "core/url.h"

#include <algorithm>
#include <charconv>

#include "core/ascii.h"

namespace velmora {
namespace {

// A scheme is a letter followed by letters, digits, "+", "-" or "."; an empty one, as in ":x", is
// refused.
bool valid_scheme(std::string_view s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
  });
}

// Only ASCII letters, digits and "-._%" are allowed, so any byte above 0x7f in a host is refused.
bool valid_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '%';
}

bool has_control_or_space(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    // Space is 0x20, so this catches it along with the C0 controls and DEL; bytes above 0x7f pass
    // here.
    return u <= 0x20 || u == 0x7f;
  });
}

}  // namespace

Result<Url> Url::parse(std::string_view text) {
  if (has_control_or_space(text)) return fail("URL holds a space or control character");
  auto colon = text.find(':');
  if (colon == std::string_view::npos || !valid_scheme(text.substr(0, colon))) return fail("URL has no valid scheme");
  Url url;
  url.scheme = to_ascii_lower(text.substr(0, colon));
  auto rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return fail("URL has no authority (scheme://host)");
  rest.remove_prefix(2);

  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  auto slash = rest.find('/');
  auto authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (authority.find('@') != std::string_view::npos) return fail("URL with user information is not accepted");
  if (authority.find('\\') != std::string_view::npos) return fail("URL authority holds a backslash");

  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("unterminated IPv6 address in URL");
    host = authority.substr(0, close + 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return fail("invalid text after IPv6 address in URL");
      port = after.substr(1);
    }
    auto inner = host.substr(1, host.size() - 2);
    if (inner.empty() || !std::all_of(inner.begin(), inner.end(), [](char c) {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
        }))
      return fail("invalid IPv6 address in URL");
  } else if (auto pc = authority.rfind(':'); pc != std::string_view::npos) {
    // The last colon splits off the port: "example.com:8080" gives host "example.com" and port
    // "8080". An empty port after the colon leaves the port absent.
    host = authority.substr(0, pc);
    port = authority.substr(pc + 1);
    if (host.empty() || !std::all_of(host.begin(), host.end(), valid_host_char)) return fail("invalid host in URL");
  } else if (!std::all_of(host.begin(), host.end(), valid_host_char)) {
    return fail("invalid host in URL");
  }
  if (host.empty()) return fail("URL has an empty host");
  url.host = to_ascii_lower(host);
  if (!port.empty()) {
    std::uint32_t value = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars takes no sign or spaces, must use every character, and reports out of range past
    // 32 bits; "80x", "+80" and "70000" all fail.
    if (ec != std::errc{} || p != port.data() + port.size() || value > 65535) return fail("invalid port in URL");
    url.port = static_cast<std::uint16_t>(value);
  }
  // A port equal to the scheme's default is the same origin as no port.
  if (url.port && url.port == Url{url.scheme, {}, {}, {}, {}, {}}.effective_port()) url.port.reset();
  return url;
}

std::optional<std::uint16_t> Url::effective_port() const {
  if (port) return port;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

std::string Url::origin() const {
  std::string s = scheme + "://" + host;
  if (port) s += ":" + std::to_string(*port);
  return s;
}

std::string Url::to_string() const {
  std::string s = origin() + path;
  if (query) s += "?" + *query;
  if (fragment) s += "#" + *fragment;
  return s;
}

// Ports are compared as they are in effect, so under https a hand-built Url with port 443 matches
// one with no port.
bool Url::same_origin(const Url& other) const {
  return scheme == other.scheme && host == other.host && effective_port() == other.effective_port();
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t start = 0;
  while (start <= host.size()) {
    auto dot = host.find('.', start);
    auto part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    unsigned v = 256;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (part.empty() || ec != std::errc{} || p != part.data() + part.size() || v > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

}  // namespace velmora
