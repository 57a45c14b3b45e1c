#pragma once
#include <cstdint>
#include <memory>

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

// The window whose page sent the call. A "label" argument, when given, must
// name that same window.
Result<std::shared_ptr<Window>> calling_window(Runtime& runtime, const Call& call);
// A resource id argument, and a resource id found elsewhere in the arguments.
Result<std::uint32_t> arg_rid(const Call& call, std::string_view name);
Result<std::uint32_t> checked_rid(std::uint64_t rid);

}  // namespace velmora
