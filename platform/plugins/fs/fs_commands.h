#pragma once
#include "bridge/runtime.h"

namespace velmora {

class FsPlugin;

// Registers the file-system commands; every one that takes a path asks the
// plugin to authorize it first.
void add_fs_commands(FsPlugin& plugin, Runtime& runtime, CommandSet& commands);

}  // namespace velmora
