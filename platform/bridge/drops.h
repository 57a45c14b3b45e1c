#pragma once
// Files and folders the user drops onto a window. The engine asks for a
// drag's data as soon as the pointer enters the web view (it fills the
// page's dragenter and dragover with it), so what a drag offers is known
// long before, and often without, a drop: a drag that only crosses the
// window, is released elsewhere or is cancelled must admit nothing. The
// toolkit side reports what a drag offers and where it is dropped; this
// decides what the drop brings, once.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace velmora {

// The page event that tells the window's page what was dropped, after the
// paths have been admitted.
inline constexpr std::string_view drop_event = "drag://drop";

struct DropPoint {
  int x = 0;  // in the web view's pixels from its top-left corner
  int y = 0;
};

struct Drop {
  std::vector<std::filesystem::path> paths;
  DropPoint position;
};

// The local file a URI of a drag's list names: `file://` with no host or
// "localhost", an absolute path, percent escapes decoded. Anything else (a
// web link, a file on another host, a malformed escape, a NUL) is nothing.
std::optional<std::filesystem::path> local_path_of_uri(std::string_view uri);

// {paths, position: {x, y}}: the event's payload.
Json drop_event_payload(const Drop& drop);

// One drag over one window. The offer and the drop may come in either order
// (a quick drop can land before the engine's request for the data is
// answered); the drop is reported once, when both are known, and only when
// it brings at least one local path.
class DropTracker {
 public:
  // A new drag has come over the window: what an earlier one offered or
  // where it was dropped no longer counts.
  void begin();
  // The drag's URI list has arrived.
  std::optional<Drop> offered(std::span<const std::string> uris);
  // The user released the drag over the window, at `at`.
  std::optional<Drop> dropped(DropPoint at);

 private:
  std::optional<Drop> complete();

  std::optional<std::vector<std::filesystem::path>> paths_;
  std::optional<DropPoint> dropped_at_;
  bool reported_ = false;
};

}  // namespace velmora
