#pragma once
#include <webkit2/webkit2.h>

namespace velmora {

class App;

// Registers the page scheme and the bridge's transport scheme.
void register_schemes(App& app, WebKitWebContext* context);

}  // namespace velmora
