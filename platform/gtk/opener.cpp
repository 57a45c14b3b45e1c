// Opening a URL with the desktop's default handler (xdg-open here).
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "gtk/shell.h"

extern char** environ;

namespace velmora {

Result<void> check_openable_url(std::string_view url) {
  // Only links a clinician would follow: the web, e-mail and telephone.
  // Anything that could name a local file or program is refused.
  if (url.empty()) return fail("refusing to open an empty URL");
  if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
    return fail("refusing to open a URL with blanks or control characters");
  auto colon = url.find(':');
  std::string scheme(url.substr(0, colon == std::string_view::npos ? 0 : colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](char c) { return std::tolower(static_cast<unsigned char>(c)); });
  if (scheme == "http" || scheme == "https") {
    auto parsed = Url::parse(url);
    if (!parsed) return fail("refusing to open a malformed URL: " + parsed.error().message);
    return {};
  }
  if ((scheme == "mailto" || scheme == "tel") && url.size() > colon + 1) return {};
  return fail("refusing to open \"" + std::string(url) + "\": only http, https, mailto and tel links are opened");
}

Result<void> open_external_url(std::string_view url) {
  if (auto ok = check_openable_url(url); !ok) return ok;
  std::string program = "xdg-open";
  std::string arg(url);
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp runs the handler directly: no shell ever sees the URL.
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return fail("cannot start " + program + ": " + std::strerror(rc));
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();  // reap it without waiting here
  return {};
}

}  // namespace velmora
