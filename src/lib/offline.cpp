#include "lib/offline.h"

namespace velmora {

Result<void> setup_offline_fallback(App&) { return {}; }

}  // namespace velmora
