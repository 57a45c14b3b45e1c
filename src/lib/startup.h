#pragma once
// Start-up: register the plugins, build the start-up context on a thread of
// its own, and hand both to the shell.
#include <functional>
#include <string>

#include "core/context.h"
#include "gtk/shell.h"

namespace velmora {

// The platform operations start-up relies on, replaceable in tests.
struct StartupSeam {
  // Starts a thread with a name and stack size and waits for it; fails only
  // when the thread cannot be created.
  std::function<Result<void>(const std::string& name, std::size_t stack_size, std::function<void()> body)>
      run_thread;
  std::function<Result<AppContext>(AssetTable)> build_context;
  std::function<Error(AppBuilder, AppContext)> run_app;
};

StartupSeam default_startup_seam();

inline constexpr std::string_view context_thread_name = "generated start-up context maker";
inline constexpr std::size_t context_thread_stack = 8u * 1024 * 1024;
inline constexpr std::string_view context_failed_line = "fatal: failed to create the generated start-up context\n";

// Returns only if run_app returns without an error; every failure ends the
// process with exit status 101.
void run(const StartupSeam& seam = default_startup_seam());

Result<void> setup_hook(App& app);

}  // namespace velmora
