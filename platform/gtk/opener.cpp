// Opening a URL with the desktop's default handler (xdg-open here).
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>
#include <thread>

#include "bridge/links.h"
#include "gtk/shell.h"

extern char** environ;

namespace velmora {
namespace {

// What a spawned handler starts with. posix_spawn keeps ignored signals
// ignored, the caller's signal mask and every descriptor not marked
// close-on-exec; the browser that the handler starts would inherit all of
// it (a browser that ignores SIGPIPE or never sees SIGTERM, a database or
// socket of ours held open for as long as it runs). So the child gets
// default signals, an empty mask and only standard input, output and error.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attr_);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace

Result<void> open_external_url(std::string_view url) {
  if (auto ok = check_openable_url(url); !ok) return ok;
  std::string program = "xdg-open";
  std::string arg(url);
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  SpawnSetup setup;
  // posix_spawnp runs the handler directly: no shell ever sees the URL.
  int rc = posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), argv, environ);
  if (rc != 0) return fail("cannot start " + program + ": " + std::strerror(rc));
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();  // reap it without waiting here
  return {};
}

}  // namespace velmora
