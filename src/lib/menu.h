#pragma once
#include <string_view>

#include "core/error.h"

namespace velmora {
class App;

// Builds and installs the application menu and registers its listener.
Result<void> setup_menu(App& app);
// Acts on an activated custom menu item.
void handle_menu_event(App& app, std::string_view id);

}  // namespace velmora
