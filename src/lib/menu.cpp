#include "lib/menu.h"

namespace velmora {

Result<void> setup_menu(App&) { return {}; }
void handle_menu_event(App&, std::string_view) {}

}  // namespace velmora
