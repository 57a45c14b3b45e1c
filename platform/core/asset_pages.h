#pragma once
// Pages served from the asset table by the built-in page scheme, and the
// content security policy each HTML page is sent with.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"

namespace velmora {

// `policy` with each hash and the nonce added to the directive that governs
// it: script hashes to script-src, style hashes to style-src, the nonce
// ("'nonce-<value>'") to both. A missing directive is made from default-src,
// so nothing default-src refused becomes allowed; with neither, scripts and
// styles are unrestricted and the policy is left as it is for them.
std::string extend_policy(std::string_view policy, std::span<const SourceHash> hashes, std::string_view nonce);

struct AssetPage {
  std::string content_type;
  AssetTable::Bytes body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The asset at `path` ("/" and "" stand for "index.html"), or nothing. An
// HTML page carries the policy, extended with its hashes and `nonce` unless
// the configuration forbids changing it.
std::optional<AssetPage> serve_asset(const AssetTable& assets, const SecurityPolicy& security, std::string_view path,
                                     std::string_view nonce);

}  // namespace velmora
