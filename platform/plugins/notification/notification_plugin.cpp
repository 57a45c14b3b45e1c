#include "plugins/notification/notification_plugin.h"

namespace velmora {

Result<void> NotificationPlugin::initialize(Runtime&, const Json*, CommandSet&) { return {}; }

}  // namespace velmora
