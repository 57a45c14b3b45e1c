// Starting the desktop's default handler: what the started program inherits
// from us. A stand-in `xdg-open` records its own state.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "gtk/shell.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(OpenExternalUrl, HandlerStartsWithDefaultSignalsAndOnlyStandardDescriptors) {
  auto dir = fs::temp_directory_path() / ("velmora-opener-" + std::to_string(getpid()));
  fs::create_directories(dir);
  auto record = dir / "record";
  {
    // Python, not a shell: a shell clears the signal mask it inherits.
    std::ofstream script(dir / "xdg-open");
    script << "#!/usr/bin/python3\n"
           << "import os, sys\n"
           << "sig = dict(l.split(':', 1) for l in open('/proc/self/status') if l.startswith('Sig'))\n"
           << "fds = ' '.join(os.listdir('/proc/self/fd'))\n"
           << "open(sys.argv[0] + '.part', 'w').write(f\"{sys.argv[1]}\\n{int(sig['SigBlk'], 16)}\\n\"\n"
           << "                                     f\"{int(sig['SigIgn'], 16)}\\n {fds} \\n\")\n"
           << "os.rename(sys.argv[0] + '.part', '" << record.string() << "')\n";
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

  ASSERT_TRUE(open_external_url("https://example.org/letters?id=1"));
  for (int i = 0; i < 600 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::istringstream lines(read_file(record));
  std::string url, blocked, ignored, fds;
  std::getline(lines, url);
  std::getline(lines, blocked);
  std::getline(lines, ignored);
  std::getline(lines, fds);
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
