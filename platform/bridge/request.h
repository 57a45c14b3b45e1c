#pragma once
// Decoding one bridge request as the transport received it. Everything here
// is untrusted page input except what the engine itself sets (Origin, and
// which web view sent the request).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/access.h"
#include "core/error.h"

namespace velmora {

// The built-in page scheme, serving the asset table (velmora://localhost/…):
// the application's own pages.
inline constexpr std::string_view page_scheme = "velmora";
inline constexpr std::string_view bridge_scheme = "velmora-ipc";
inline constexpr std::string_view invoke_key_header = "velmora-invoke-key";
inline constexpr std::string_view callback_header = "velmora-callback";
inline constexpr std::string_view error_header = "velmora-error";
inline constexpr std::string_view channel_header = "velmora-channel";
// The command through which a page collects what a channel has queued. It is
// never tested against the permission table: a page can only fetch from a
// channel that it created itself.
inline constexpr std::string_view channel_fetch_command = "plugin:__channel|fetch";
// Bodies above this size are refused before they are parsed.
inline constexpr std::size_t max_request_body = 64u * 1024 * 1024;

struct RawRequest {
  std::string method;
  std::string uri;                            // velmora-ipc://localhost/<percent-encoded command key>
  NameMap<std::string> headers;               // names lower-cased
  std::vector<std::uint8_t> body;
  std::string window_label;                   // of the sending web view, from the engine
  std::string webview_label;
};

struct DecodedRequest {
  std::string key;
  std::string launch_key;
  bool raw_body = false;
  std::vector<std::uint8_t> body;
  NameMap<std::string> headers;  // the page's extra headers (not the bridge's own)
  std::optional<std::string> origin;
  std::optional<std::string> referer;
  std::string window_label;
  std::string webview_label;
};

Result<DecodedRequest> decode_request(RawRequest raw);

// Decodes %XX escapes; fails on a malformed escape.
Result<std::string> percent_decode(std::string_view text);

}  // namespace velmora
