#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace velmora {
class App;
class Window;

// Reads the offline page and starts the thread that, ten seconds later,
// puts it in place of a main-window document not from the remote origin.
Result<void> setup_offline_fallback(App& app);
// The body of that thread.
void inject_offline_fallback(std::shared_ptr<Window> window, std::string page);

// The script that replaces the document unless its origin is `origin`.
std::string offline_script(std::string_view origin, std::string_view page);

}  // namespace velmora
