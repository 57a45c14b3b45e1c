/*
 * Returns the VELMORA_VERSION macro's text as the program's version.
 */
#include "program_version.h"

namespace velmora {

std::string_view program_version() { return VELMORA_VERSION; }

}  // namespace velmora
