/*
 * Turns one raw bridge request into a command key, launch key, body and the page's own headers,
 * refusing anything malformed. percent_decode is the single-pass decoder shared with the link
 * checks; decode_request checks method and address, decodes the key, then moves named headers out
 * of the map so only extras remain.
 */
#include "bridge/request.h"

#include <algorithm>

namespace velmora {

// Decodes exactly one level, so "%2561" becomes "%61", not "a". A '%' needs two hex digits of
// either case after it: "%41" gives 4*16+1 = 65, 'A', while a trailing "%4" or a "%zz" fails the
// whole text. Other bytes, '+' included, are copied unchanged.
Result<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    int hi = i + 1 < text.size() ? hex(text[i + 1]) : -1;
    int lo = i + 2 < text.size() ? hex(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) return fail("malformed percent escape");
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

Result<DecodedRequest> decode_request(RawRequest raw) {
  if (raw.method != "POST") return fail("bridge requests must be POST requests");
  std::string prefix = std::string(bridge_scheme) + "://localhost/";
  if (!raw.uri.starts_with(prefix)) return fail("unknown bridge address");
  std::string_view encoded = std::string_view(raw.uri).substr(prefix.size());
  // Query and fragment are cut before decoding, so only a literal '?' or '#' ends the key; an
  // escaped one stays inside it.
  if (auto q = encoded.find_first_of("?#"); q != std::string_view::npos) encoded = encoded.substr(0, q);
  auto key = percent_decode(encoded);
  if (!key) return fail("invalid command name: " + key.error().message);
  if (key->empty()) return fail("invalid command name: empty");
  // Tested after decoding, so an escaped control character such as "%0A" is refused too.
  if (std::any_of(key->begin(), key->end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    return fail("invalid command name: control character");

  DecodedRequest req;
  req.key = std::move(*key);
  // Each header read is erased, which keeps the bridge's own headers out of req.headers below.
  auto take = [&](std::string_view name) -> std::optional<std::string> {
    auto it = raw.headers.find(name);
    if (it == raw.headers.end()) return std::nullopt;
    std::string v = std::move(it->second);
    raw.headers.erase(it);
    return v;
  };
  auto launch_key = take(invoke_key_header);
  if (!launch_key || launch_key->empty()) return fail("missing invoke key");
  req.launch_key = std::move(*launch_key);
  for (auto header : {callback_header, error_header}) {
    auto id = take(header);
    // Each id must be 1 to 16 ASCII digits: "007" passes, "-1" or a 17-digit value fails.
    if (!id || id->empty() || id->size() > 16 || !std::all_of(id->begin(), id->end(), [](char c) { return c >= '0' && c <= '9'; }))
      return fail("missing or invalid " + std::string(header) + " header");
  }
  req.origin = take("origin");
  req.referer = take("referer");
  // A missing Content-Type counts as JSON; prefix matching admits parameters such as
  // "application/json; charset=utf-8".
  auto type = take("content-type").value_or("application/json");
  if (raw.body.size() > max_request_body)
    return fail("request body too large: " + std::to_string(raw.body.size()) + " bytes (limit " +
                std::to_string(max_request_body) + ")");
  if (type.starts_with("application/octet-stream")) req.raw_body = true;
  else if (!type.starts_with("application/json")) return fail("unsupported content type: " + type);
  req.body = std::move(raw.body);
  // Keep only the page's own extra headers; what the engine adds is noise.
  for (auto& [name, value] : raw.headers)
    if (!name.starts_with("accept") && name != "user-agent" && name != "content-length")
      req.headers.emplace(name, std::move(value));
  req.window_label = std::move(raw.window_label);
  req.webview_label = std::move(raw.webview_label);
  return req;
}

}  // namespace velmora
