#include "plugins/fs/fs_plugin.h"

namespace velmora {

Result<void> FsPlugin::initialize(Runtime&, const Json*, CommandSet&) { return {}; }

}  // namespace velmora
