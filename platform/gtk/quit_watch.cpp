/*
 * Runs the quit deadline on a thread of its own that polls a pipe. arm, the signal handler and the
 * destructor each write one byte into the pipe. A signal byte runs on_signal, and the first byte
 * other than stop starts the grace deadline; a poll that times out after that runs on_overrun. A
 * process-wide atomic gives the signal handler the pipe's write end, which is why only one watch
 * may catch signals at a time.
 */
#include "gtk/quit_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>

namespace velmora {
namespace {

constexpr char signalled = 's', armed = 'a', stop = 'q';

// Where the handler reports a signal; only async-signal-safe calls there.
std::atomic<int> signal_pipe{-1};

// errno is saved and restored so the interrupted code sees it unchanged; with the pipe full, the
// non-blocking write just fails and the byte is lost.
void on_quit_signal(int) {
  int saved = errno;
  int fd = signal_pipe.load();
  if (fd >= 0) (void)!::write(fd, &signalled, 1);
  errno = saved;
}

}  // namespace

QuitWatch::QuitWatch(std::chrono::milliseconds grace, std::function<void()> on_signal,
                     std::function<void()> on_overrun)
    : grace_(grace), on_signal_(std::move(on_signal)), on_overrun_(std::move(on_overrun)) {
  // Without the pipe (no file descriptors left) the watch hears nothing:
  // quitting is then unbounded, and a signal keeps its default action.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  thread_ = std::thread([this] { loop(); });
}

// Old handlers go back and the handler's descriptor is cleared before the pipe is closed, so a
// later signal finds no descriptor to write to.
QuitWatch::~QuitWatch() {
  if (catching_) {
    sigaction(SIGTERM, &old_term_, nullptr);
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGHUP, &old_hup_, nullptr);
    signal_pipe.store(-1);
  }
  if (thread_.joinable()) {
    send(stop);
    thread_.join();
  }
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void QuitWatch::send(char what) {
  if (wake_[1] >= 0) (void)!::write(wake_[1], &what, 1);
}

void QuitWatch::arm() { send(armed); }

void QuitWatch::catch_signals() {
  if (wake_[1] < 0 || catching_) return;
  signal_pipe.store(wake_[1]);
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, &old_term_);
  sigaction(SIGINT, &action, &old_int_);
  sigaction(SIGHUP, &action, &old_hup_);
  catching_ = true;
}

void QuitWatch::loop() {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  for (;;) {
    int timeout = -1;
    if (deadline) {
      // Rounded up to whole milliseconds so poll does not wake just short of the deadline; a
      // deadline already past gives 0, an immediate timeout.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      timeout = static_cast<int>(std::max<decltype(left)>(left, 0));
    }
    pollfd pfd{wake_[0], POLLIN, 0};
    int ready = ::poll(&pfd, 1, timeout);
    // An interrupted poll goes round again; any other poll error ends the watch.
    if (ready < 0 && errno != EINTR) return;
    if (ready == 0 && deadline) {
      on_overrun_();
      return;  // the handler normally ends the process; either way the watch is done
    }
    char got[64];
    ssize_t n;
    // Drains every waiting byte; the pipe is non-blocking, so once it is empty the read returns -1
    // instead of blocking.
    while ((n = ::read(wake_[0], got, sizeof got)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (got[i] == stop) return;
        if (got[i] == signalled) on_signal_();
        if (!deadline) deadline = Clock::now() + grace_;
      }
    }
  }
}

}  // namespace velmora
