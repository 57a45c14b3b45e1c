/*
 * Drives start-up. run registers the plugins and the setup hook on an app builder. It then builds
 * the start-up context on a named thread with an 8 MiB stack, waits for that thread, and hands
 * builder and context to run_app. Each of these steps goes through a StartupSeam, so tests can
 * swap the thread, the context build and the app run. A failed thread, a failed context build and
 * any return from run_app each write to stderr and exit with status 101. setup_hook returns a menu
 * failure but only reports a missing offline fallback.
 */
#include "lib/startup.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <source_location>

#include "gtk/dbus_notifier.h"
#include "gtk/gtk_dialogs.h"
#include "lib/menu.h"
#include "lib/offline.h"
#include "plugins/dialog/dialog_plugin.h"
#include "plugins/fs/fs_plugin.h"
#include "plugins/notification/notification_plugin.h"
#include "plugins/shell/shell_plugin.h"
#include "plugins/sql/sql_plugin.h"
#include "plugins/store/store_plugin.h"
#include "plugins/updater/updater_plugin.h"

namespace velmora {
namespace {

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

[[noreturn]] void fatal(std::string_view message) {
  write_stderr(std::string(message) + "\n");
  std::exit(101);
}

// Creates a joinable thread with the requested stack size and blocks until it ends. The body may
// therefore use references into the caller's frame. A failed stack-size setting skips
// pthread_create and is reported like a failed create. Once the thread exists, it owns Start.
Result<void> run_named_thread(const std::string& name, std::size_t stack_size, std::function<void()> body) {
  struct Start {
    std::string name;
    std::function<void()> body;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread{};
  auto start = std::make_unique<Start>(Start{name, std::move(body)});
  if (rc == 0)
    rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
          std::unique_ptr<Start> s(static_cast<Start*>(arg));
          // The kernel keeps 15 characters of a thread's name.
          pthread_setname_np(pthread_self(), s->name.substr(0, 15).c_str());
          s->body();
          return nullptr;
        },
        start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(os_error(rc));
  start.release();  // the thread owns it now
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace

StartupSeam default_startup_seam() { return {run_named_thread, build_app_context, run_app}; }

void run(const StartupSeam& seam) {
  AppBuilder builder = new_app_builder();
  register_plugin(builder, fs_plugin());
  register_plugin(builder, std::make_unique<DialogPlugin>(std::make_unique<GtkDialogs>()));
  register_plugin(builder, std::make_unique<StorePlugin>());
  register_plugin(builder, std::make_unique<SqlPlugin>());
  register_plugin(builder, updater_plugin());
  register_plugin(builder, std::make_unique<ShellPlugin>(open_external_url));
  register_plugin(builder, std::make_unique<NotificationPlugin>(make_dbus_notifier));
  set_setup_hook(builder, setup_hook);

  AssetTable assets;
  std::optional<AppContext> context;
  // The body captures context and seam by reference; this works because run_thread waits for the
  // thread before returning. On failure the body prints its own report and leaves context empty.
  auto started = seam.run_thread(std::string(context_thread_name), context_thread_stack,
                                 [&context, assets = std::move(assets), &seam]() mutable {
                                   constexpr auto where = std::source_location::current();
                                   auto built = seam.build_context(std::move(assets));
                                   if (!built) {
                                     // The thread's own failure report: which thread, where, why.
                                     write_stderr("thread '" + std::string(context_thread_name) + "' failed at " +
                                                  where.file_name() + ":" + std::to_string(where.line()) + ":" +
                                                  std::to_string(where.column()) + ":\n" + built.error().message +
                                                  "\n");
                                     return;
                                   }
                                   context.emplace(std::move(*built));
                                 });
  if (!started) fatal("unable to create thread with 8MiB stack: " + started.error().message);
  // The thread has already printed why the build failed; this adds the fatal line.
  if (!context) {
    write_stderr(context_failed_line);
    std::exit(101);
  }
  Error error = seam.run_app(std::move(builder), std::move(*context));
  fatal("error while running the Velmora application: " + error.message);
}

// A menu failure goes back to the caller. A missing offline fallback is only reported, so start-up
// carries on without it.
Result<void> setup_hook(App& app) {
  if (auto menu = setup_menu(app); !menu) return menu;
  if (auto offline = setup_offline_fallback(app); !offline)
    write_stderr("Offline fallback not available: " + offline.error().message + "\n");
  return {};
}

}  // namespace velmora
