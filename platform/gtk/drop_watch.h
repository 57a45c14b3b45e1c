#pragma once
// Files and folders dropped onto a window's web view reach the application
// only when the drop really lands there.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "bridge/drops.h"

namespace velmora {

// Calls `on_drop` on the main thread for each drop onto the web view that
// brings local files or folders.
void watch_drops(WebKitWebView* webview, std::function<void(const Drop&)> on_drop);

}  // namespace velmora
