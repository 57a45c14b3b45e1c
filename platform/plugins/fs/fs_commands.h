#pragma once
#include "bridge/runtime.h"

namespace velmora {


// Registers the file-system commands; every one that takes a path asks the
// runtime's granted paths to authorize it first.
void add_fs_commands(Runtime& runtime, CommandSet& commands);

}  // namespace velmora
