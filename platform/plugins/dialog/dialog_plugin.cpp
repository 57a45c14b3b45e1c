#include "plugins/dialog/dialog_plugin.h"

namespace velmora {

Result<void> DialogPlugin::initialize(Runtime&, const Json*, CommandSet&) { return {}; }

}  // namespace velmora
