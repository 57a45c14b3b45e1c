#pragma once
#include <webkit2/webkit2.h>

#include <string_view>

namespace velmora {

class App;

// The built-in page scheme, serving the asset table (velmora://localhost/…).
inline constexpr std::string_view page_scheme = "velmora";

// Registers the page scheme and the bridge's transport scheme.
void register_schemes(App& app, WebKitWebContext* context);

}  // namespace velmora
