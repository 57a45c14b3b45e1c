// Opening a URL with the desktop's default handler (xdg-open here).
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <thread>

#include "bridge/request.h"
#include "gtk/shell.h"

extern char** environ;

namespace velmora {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return std::tolower(static_cast<unsigned char>(c)); });
  return out;
}

// Several mail programs attach a local file that a mailto link names
// ("attach" or "attachment" in its query), which would let a page mail out
// a file the user never picked. Escapes are decoded first, all at once, so
// neither "%61ttach" nor an escaped "?" or "&" hides one, however a mail
// program splits the link.
Result<void> check_mailto(std::string_view url, std::string_view after_colon) {
  auto decoded = percent_decode(after_colon);
  if (!decoded) return fail("refusing to open \"" + std::string(url) + "\": the link has a malformed escape");
  std::string_view rest = *decoded;
  for (auto cut = rest.find_first_of("?&"); cut != std::string_view::npos; cut = rest.find_first_of("?&")) {
    rest.remove_prefix(cut + 1);
    std::string_view key = rest.substr(0, std::min(rest.find('='), rest.find_first_of("?&")));
    while (!key.empty() && static_cast<unsigned char>(key.front()) <= 0x20) key.remove_prefix(1);
    while (!key.empty() && static_cast<unsigned char>(key.back()) <= 0x20) key.remove_suffix(1);
    if (auto name = lower(key); name == "attach" || name == "attachment")
      return fail("refusing to open \"" + std::string(url) + "\": mailto links that name attachments are not opened");
  }
  return {};
}

}  // namespace

Result<void> check_openable_url(std::string_view url) {
  // Only links a clinician would follow: the web, e-mail and telephone.
  // Anything that could name a local file or program is refused.
  if (url.empty()) return fail("refusing to open an empty URL");
  if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
    return fail("refusing to open a URL with blanks or control characters");
  auto colon = url.find(':');
  std::string scheme = lower(url.substr(0, colon == std::string_view::npos ? 0 : colon));
  if (scheme == "http" || scheme == "https") {
    auto parsed = Url::parse(url);
    if (!parsed) return fail("refusing to open a malformed URL: " + parsed.error().message);
    return {};
  }
  if (scheme == "mailto" && url.size() > colon + 1) return check_mailto(url, url.substr(colon + 1));
  if (scheme == "tel" && url.size() > colon + 1) return {};
  return fail("refusing to open \"" + std::string(url) + "\": only http, https, mailto and tel links are opened");
}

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
