#pragma once
#include <string_view>

namespace velmora {

// The version this program was built as. It lives in an object of its own
// so that a test build can link the very same program as a later release.
std::string_view program_version();

}  // namespace velmora
