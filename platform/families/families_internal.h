#pragma once
#include <memory>
#include <variant>

#include "bridge/runtime.h"
#include "families/families.h"

namespace velmora {

CommandSet app_family(Runtime& runtime);
CommandSet event_family(Runtime& runtime);
CommandSet resources_family(Runtime& runtime);
CommandSet window_family(Runtime& runtime);
CommandSet path_family(Runtime& runtime);
CommandSet image_family(Runtime& runtime);
CommandSet webview_family(Runtime& runtime);
CommandSet menu_family(Runtime& runtime);

// The window whose page sent the call, as an argument field. A page may
// name a window in "label", but only its own: one window's page has no
// business reading another's state.
struct CallingWindow {
  Runtime* runtime;
  std::string_view name = "label";
  using type = std::shared_ptr<Window>;
  Result<type> take(Json* label, const Call& call) const;
};

// The same check of "label" for a command that answers without looking at
// the window (the lists of all windows and web views).
struct CallingLabel {
  std::string_view name = "label";
  using type = std::monostate;
  Result<type> take(Json* label, const Call& call) const;
};

}  // namespace velmora
