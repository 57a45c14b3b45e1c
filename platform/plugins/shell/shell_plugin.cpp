#include "plugins/shell/shell_plugin.h"

namespace velmora {

Result<void> ShellPlugin::initialize(Runtime&, const Json*, CommandSet&) { return {}; }

}  // namespace velmora
