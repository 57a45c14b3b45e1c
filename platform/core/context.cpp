/*
 * Looks up the asset table's files and source hashes, and turns a window's start page into a full
 * URL by joining an app-relative path onto the frontend origin's directory.
 */
#include "core/context.h"

namespace velmora {

std::optional<AssetTable::Bytes> AssetTable::get(std::string_view path) const {
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::pair<std::string, AssetTable::Bytes>> AssetTable::entries() const {
  return {files_.begin(), files_.end()};
}

std::vector<SourceHash> AssetTable::hashes_for(std::string_view page_path) const {
  std::vector<SourceHash> out = script_hashes_;
  if (auto it = page_hashes_.find(page_path); it != page_hashes_.end())
    out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

Result<Url> resolve_window_url(const WindowSettings& window, const BuildSettings& build) {
  if (const auto* external = std::get_if<Url>(&window.url)) return *external;
  const auto& relative = std::get<AppRelativePath>(window.url).path;
  if (!build.frontend_origin) return fail("no frontend origin to resolve \"" + relative + "\" against");
  if (relative == "index.html") return *build.frontend_origin;
  Url joined = *build.frontend_origin;
  std::string base = joined.path;
  // A base such as "/app/index.html" is cut after its last slash to "/app/"; one already ending in
  // '/' is kept whole.
  if (!base.ends_with('/')) base = base.substr(0, base.rfind('/') + 1);
  // Leading slashes are dropped so the path joins onto the base directory instead of replacing it:
  // "/about.html" on "/app/" gives "/app/about.html".
  auto rel = std::string_view(relative);
  while (rel.starts_with('/')) rel.remove_prefix(1);
  return Url::parse(joined.origin() + base + std::string(rel));
}

}  // namespace velmora
