#include "plugins/sql/sql_plugin.h"

namespace velmora {

Result<void> SqlPlugin::initialize(Runtime&, const Json*, CommandSet&) { return {}; }

}  // namespace velmora
