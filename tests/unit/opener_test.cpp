// Starting the desktop's default handler: what the started program inherits
// from us. A stand-in `xdg-open` records its own state.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "gtk/shell.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// What the handlers started by `launch` record, one line each, written to
// the standard input they inherit: the write end of a pipe while `launch`
// runs. The pipe closes when the last of them has ended, so the lines are
// all there will ever be, a late second launch included.
std::vector<std::string> handler_records(const std::function<void()>& launch) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return {"<no pipe>"};
  int saved_stdin = fcntl(0, F_DUPFD_CLOEXEC, 3);
  dup2(ends[1], 0);
  close(ends[1]);
  launch();
  dup2(saved_stdin, 0);
  close(saved_stdin);

  std::string text;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{ends[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
      ADD_FAILURE() << "a handler was still running after 60 s; recorded so far: " << text;
      break;
    }
    char buffer[4096];
    auto got = read(ends[0], buffer, sizeof buffer);
    if (got <= 0) break;  // every handler has ended
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(ends[0]);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(OpenExternalUrl, HandlerStartsOnceWithDefaultSignalsAndOnlyStandardDescriptors) {
  auto dir = fs::temp_directory_path() / ("velmora-opener-" + std::to_string(getpid()));
  fs::create_directories(dir);
  {
    // Python, not a shell: a shell clears the signal mask it inherits.
    std::ofstream script(dir / "xdg-open");
    script << "#!/usr/bin/python3\n"
           << "import os, sys\n"
           << "sig = dict(l.split(':', 1) for l in open('/proc/self/status') if l.startswith('Sig'))\n"
           << "fds = ' '.join(os.listdir('/proc/self/fd'))\n"
           << "os.write(0, f\"{sys.argv[1]}\\t{int(sig['SigBlk'], 16)}\\t{int(sig['SigIgn'], 16)}\\t {fds} \\n\".encode())\n";
  }
  fs::permissions(dir / "xdg-open", fs::perms::owner_all);
  std::string path = dir.string() + ":" + std::getenv("PATH");
  setenv("PATH", path.c_str(), 1);

  // What a GTK program's thread may well have: an ignored signal (SIGPIPE,
  // often; SIGUSR2 here, as Python ignores SIGPIPE itself), a blocked signal,
  // a descriptor opened without close-on-exec.
  std::signal(SIGUSR2, SIG_IGN);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
  // Well above the few that the recorder opens itself.
  int devnull = open("/dev/null", O_RDONLY);
  int leaked = fcntl(devnull, F_DUPFD, 20);
  close(devnull);
  ASSERT_GE(leaked, 20);

  auto records = handler_records([] { ASSERT_TRUE(open_external_url("https://example.org/letters?id=1")); });
  ASSERT_EQ(records.size(), 1u) << "the handler is started exactly once";
  std::istringstream fields(records[0]);
  std::string url, blocked, ignored, fds;
  std::getline(fields, url, '\t');
  std::getline(fields, blocked, '\t');
  std::getline(fields, ignored, '\t');
  std::getline(fields, fds, '\t');
  EXPECT_EQ(url, "https://example.org/letters?id=1");
  EXPECT_EQ(std::stoull(blocked), 0u);
  EXPECT_EQ(std::stoull(ignored) & (1ull << (SIGUSR2 - 1)), 0u);
  EXPECT_EQ(fds.find(" " + std::to_string(leaked) + " "), std::string::npos) << fds;

  close(leaked);
  pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
  std::signal(SIGUSR2, SIG_DFL);
  fs::remove_all(dir);
}

TEST(OpenExternalUrl, RefusedUrlStartsNothing) {
  // PATH holds no handler at all: a refused URL must fail on the check,
  // never reach the spawn.
  setenv("PATH", "/nonexistent", 1);
  auto refused = open_external_url("file:///etc/passwd");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "refusing to open \"file:///etc/passwd\": only http, https, mailto and tel links are opened");
  auto unstartable = open_external_url("https://example.org/");
  ASSERT_FALSE(unstartable);
  EXPECT_EQ(unstartable.error().message, "cannot start xdg-open: No such file or directory");
}

}  // namespace
}  // namespace velmora
