#pragma once
// Quitting ends the program promptly whatever the page has pending. A
// request to quit starts a deadline; if the orderly exit has not ended the
// process by then, the overrun handler runs (it keeps what must not be lost
// and ends the process). SIGTERM, SIGINT and SIGHUP (the terminal or the
// session went away) are heard on the watch's own thread, so they count even
// while the main thread is busy or stuck.
#include <signal.h>

#include <chrono>
#include <functional>
#include <thread>

namespace velmora {

class QuitWatch {
 public:
  // on_signal and on_overrun run on the watch's thread.
  QuitWatch(std::chrono::milliseconds grace, std::function<void()> on_signal, std::function<void()> on_overrun);
  ~QuitWatch();
  QuitWatch(const QuitWatch&) = delete;
  QuitWatch& operator=(const QuitWatch&) = delete;

  // Starts the deadline; later calls leave it where it is. Any thread.
  void arm();
  // From now on SIGTERM, SIGINT and SIGHUP call on_signal and start the
  // deadline.
  // One watch at a time may do so; the destructor puts the old handlers back.
  void catch_signals();

 private:
  void loop();
  void send(char what);

  const std::chrono::milliseconds grace_;
  const std::function<void()> on_signal_;
  const std::function<void()> on_overrun_;
  int wake_[2] = {-1, -1};  // a pipe: the signal handler may only write()
  bool catching_ = false;
  struct sigaction old_term_ {}, old_int_ {}, old_hup_ {};
  std::thread thread_;
};

}  // namespace velmora
