/*
 * Serves files from the asset table and, for HTML pages, sends the configured
 * Content-Security-Policy with the page's hashes and the request's nonce added. The policy is
 * parsed into lower-cased directives, script-src and style-src are extended (created from a copy
 * of default-src when absent), and the list is written back joined by "; ".
 */
#include "core/asset_pages.h"

#include <algorithm>
#include <cctype>

#include "core/ascii.h"

namespace velmora {
namespace {

struct Directive {
  std::string name;     // lower case
  std::string sources;  // as written, single spaces
};

// The cast keeps bytes above 0x7f from reaching std::isspace as negative values, which it does not
// accept.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::vector<Directive> parse(std::string_view policy) {
  std::vector<Directive> out;
  while (!policy.empty()) {
    auto end = policy.find(';');
    auto part = trim(policy.substr(0, end));
    // Empty parts, as from "a;;b" or a trailing ';', are skipped; a repeated directive is kept
    // twice, and find below returns the first.
    policy = end == std::string_view::npos ? std::string_view{} : policy.substr(end + 1);
    if (part.empty()) continue;
    auto space = part.find_first_of(" \t");
    Directive d{std::string(part.substr(0, space)), std::string(space == std::string_view::npos ? "" : trim(part.substr(space)))};
    d.name = to_ascii_lower(d.name);
    out.push_back(std::move(d));
  }
  return out;
}

Directive* find(std::vector<Directive>& directives, std::string_view name) {
  auto it = std::ranges::find(directives, name, &Directive::name);
  return it == directives.end() ? nullptr : &*it;
}

void add_sources(Directive& d, const std::string& extra) {
  // 'none' cannot stand beside another source.
  if (d.sources == "'none'") d.sources.clear();
  if (!d.sources.empty()) d.sources += ' ';
  d.sources += extra;
}

}  // namespace

std::string extend_policy(std::string_view policy, std::span<const SourceHash> hashes, std::string_view nonce) {
  auto directives = parse(policy);
  for (auto [name, kind] : {std::pair{"script-src", SourceHash::Kind::script}, std::pair{"style-src", SourceHash::Kind::style}}) {
    std::string extra;
    for (const auto& h : hashes)
      if (h.kind == kind) extra += (extra.empty() ? "'" : " '") + h.value + "'";
    // A hash value v is written as 'v'; the nonce, when set, goes to both script-src and
    // style-src, so one hash h and nonce n give "'h' 'nonce-n'".
    if (!nonce.empty()) extra += (extra.empty() ? "'nonce-" : " 'nonce-") + std::string(nonce) + "'";
    if (extra.empty()) continue;
    Directive* target = find(directives, name);
    if (target == nullptr) {
      const Directive* fallback = find(directives, "default-src");
      // With neither directive nor default-src the policy leaves that kind unrestricted, so
      // nothing is added; copying default-src keeps its sources once the new directive overrides
      // it.
      if (fallback == nullptr) continue;
      directives.push_back({name, fallback->sources});
      target = &directives.back();
    }
    add_sources(*target, extra);
  }
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    if (!d.sources.empty()) out += ' ' + d.sources;
  }
  return out;
}

std::optional<AssetPage> serve_asset(const AssetTable& assets, const SecurityPolicy& security, std::string_view path,
                                     std::string_view nonce) {
  while (path.starts_with('/')) path.remove_prefix(1);
  // Leading slashes are stripped, so "/" and "" both serve "index.html".
  if (path.empty()) path = "index.html";
  auto body = assets.get(path);
  if (!body) return std::nullopt;
  // Only ".html" paths are typed text/html and so get the policy header; all else is octet-stream.
  AssetPage page{path.ends_with(".html") ? "text/html" : "application/octet-stream", *body, {}};
  if (page.content_type == "text/html" && security.content_security_policy) {
    const std::string& policy = *security.content_security_policy;
    page.headers.emplace_back("Content-Security-Policy", security.policy_modification_disabled
                                                             ? policy
                                                             : extend_policy(policy, assets.hashes_for(path), nonce));
  }
  return page;
}

}  // namespace velmora
