#pragma once
#include "core/error.h"

namespace velmora {
class App;

// Arms the offline fallback of the main window.
Result<void> setup_offline_fallback(App& app);

}  // namespace velmora
