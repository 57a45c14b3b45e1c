#include "core/utf8.h"

#include <simdjson.h>

namespace velmora {

// simdjson checks a whole text at memory speed, with the same rules.
bool is_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

}  // namespace velmora
