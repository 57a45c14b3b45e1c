#pragma once
#include "bridge/runtime.h"
#include "families/families.h"

namespace velmora {

CommandSet app_family(Runtime& runtime);
CommandSet event_family(Runtime& runtime);
CommandSet resources_family(Runtime& runtime);
CommandSet window_family(Runtime& runtime);

}  // namespace velmora
