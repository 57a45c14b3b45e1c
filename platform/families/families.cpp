/*
 * Gathers the built-in command families, each named by the text that follows "plugin:" in its
 * commands, in the fixed order app, event, resources, window.
 */
#include "families/families_internal.h"

namespace velmora {

std::vector<std::pair<std::string, CommandSet>> builtin_families(Runtime& runtime) {
  std::vector<std::pair<std::string, CommandSet>> families;
  families.emplace_back("app", app_family(runtime));
  families.emplace_back("event", event_family(runtime));
  families.emplace_back("resources", resources_family(runtime));
  families.emplace_back("window", window_family(runtime));
  return families;
}

}  // namespace velmora
