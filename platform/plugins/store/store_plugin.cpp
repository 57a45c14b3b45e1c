#include "plugins/store/store_plugin.h"

namespace velmora {

Result<void> StorePlugin::initialize(Runtime&, const Json*, CommandSet&) { return {}; }

}  // namespace velmora
