/*
 * Turns a drag's URI list into local file paths and pairs them with the drop point, reporting each
 * drag's drop at most once. DropTracker keeps the offered paths and the drop position apart;
 * offered and dropped each call complete, which gives a Drop only when both are present, at least
 * one path was admitted and nothing has been reported since begin reset the tracker.
 */
#include "bridge/drops.h"

#include "bridge/request.h"

namespace velmora {

std::optional<std::filesystem::path> local_path_of_uri(std::string_view uri) {
  // Drag sources write the scheme in lower case, as the URI list format has it.
  constexpr std::string_view scheme = "file://";
  if (!uri.starts_with(scheme)) return std::nullopt;
  std::string_view rest = uri.substr(scheme.size());
  if (rest.starts_with("localhost/")) rest.remove_prefix(std::string_view("localhost").size());
  // A host other than this one would name someone else's file by our path.
  if (!rest.starts_with('/')) return std::nullopt;
  // A query or fragment is refused rather than read as part of the file name.
  if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  auto path = percent_decode(rest);
  // A failed decode, or a NUL decoded from "%00", yields no path.
  if (!path || path->find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(std::move(*path));
}

Json drop_event_payload(const Drop& drop) {
  Json paths = Json::array();
  for (const auto& p : drop.paths) paths.push_back(p.string());
  return Json{{"paths", std::move(paths)}, {"position", {{"x", drop.position.x}, {"y", drop.position.y}}}};
}

void DropTracker::begin() { *this = DropTracker{}; }

std::optional<Drop> DropTracker::offered(std::span<const std::string> uris) {
  std::vector<std::filesystem::path> paths;
  for (const auto& uri : uris)
    if (auto path = local_path_of_uri(uri)) paths.push_back(std::move(*path));
  // A later offer replaces the earlier list, even with an empty one.
  paths_ = std::move(paths);
  return complete();
}

std::optional<Drop> DropTracker::dropped(DropPoint at) {
  // Only the first drop point counts until begin clears it.
  if (!dropped_at_) dropped_at_ = at;
  return complete();
}

std::optional<Drop> DropTracker::complete() {
  // An empty list (only web links offered) leaves reported_ false, so a later offer with local
  // paths can still be reported.
  if (reported_ || !paths_ || !dropped_at_ || paths_->empty()) return std::nullopt;
  reported_ = true;
  return Drop{*paths_, *dropped_at_};
}

}  // namespace velmora
