/*
 * Loads the offline page, then hands it and the main window to a detached thread that waits ten
 * seconds and runs a script. The script replaces the document unless the window's origin is the
 * remote one. setup_offline_fallback owns the Injection until pthread_create succeeds, and from
 * then on the thread's start routine frees it. Failures before the thread starts come back as
 * errors. A failed spawn aborts the process, and a failed script run is only written to stderr.
 */
#include "lib/offline.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "build_config.h"
#include "core/json_writer.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "gtk/shell.h"

namespace velmora {
namespace {

void write_line(std::string line) {
  line += '\n';
  // One write per report, so lines from other threads never interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Reads the whole file in 64 KiB pieces and retries any read that EINTR interrupts. The bytes are
// accepted only if they form valid UTF-8.
Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(os_error(errno));
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));  // a directory fails here, with EISDIR
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (!is_utf8(bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

struct Injection {
  std::shared_ptr<Window> window;
  std::string page;
};

}  // namespace

// Builds an immediately invoked function that returns early when the page's origin equals origin.
// Otherwise it sets the root element's markup to page, which json_string turns into a string
// literal.
std::string offline_script(std::string_view origin, std::string_view page) {
  std::string script = "(function(){if(window.location.origin==='";
  script += origin;
  script += "')return;document.documentElement.innerHTML=";
  script += json_string(page);
  script += ";})();";
  return script;
}

void inject_offline_fallback(std::shared_ptr<Window> window, std::string page) {
  std::this_thread::sleep_for(std::chrono::seconds(10));
  // Encoding into memory cannot fail short of running out of memory, which
  // ends the process.
  std::string script = offline_script(build_config::remote_origin, page);
  if (auto ok = run_script(*window, script); !ok) write_line("Failed to inject offline fallback: " + ok.error().message);
}

Result<void> setup_offline_fallback(App& app) {
  auto dir = resource_directory(path_service(app));
  if (!dir) return std::unexpected(dir.error());
  auto page = read_utf8_file(*dir / "offline.html");
  if (!page) return std::unexpected(page.error());
  auto window = find_window(app, "main");
  if (!window) return fail("main window not found");

  auto job = std::make_unique<Injection>(std::move(window), std::move(*page));
  pthread_t thread{};
  int rc = pthread_create(
      &thread, nullptr,
      [](void* arg) -> void* {
        // Takes ownership back from the raw pointer, so the Injection is freed when the thread
        // body ends.
        std::unique_ptr<Injection> job(static_cast<Injection*>(arg));
        inject_offline_fallback(std::move(job->window), std::move(job->page));
        return nullptr;
      },
      job.get());
  if (rc != 0) {
    write_line("failed to spawn thread: " + os_error(rc));
    std::abort();
  }
  // Released only after pthread_create succeeded; on the failure path job still owns it.
  job.release();  // the thread owns it now
  pthread_detach(thread);
  return {};
}

}  // namespace velmora
