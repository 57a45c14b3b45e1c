#include "plugins/updater/updater_plugin.h"

namespace velmora {

Result<void> UpdaterPlugin::initialize(Runtime&, const Json*, CommandSet&) { return {}; }

}  // namespace velmora
