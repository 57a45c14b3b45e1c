#pragma once
#include <string_view>

namespace velmora {

// Strict UTF-8: no overlong forms, surrogates or values past U+10FFFF.
// Unlike GLib's check, a NUL byte is a valid character here.
bool is_utf8(std::string_view text);

}  // namespace velmora
