#pragma once
// When a store's pending save runs. Stores ask for "run this after a delay"
// and cancel what they asked for when a newer change supersedes it; the
// clock behind it is exchangeable, so the delay can be checked without
// waiting for real time.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace velmora {

class SaveTimer {
 public:
  using Id = std::uint64_t;
  using Task = std::function<void()>;
  virtual ~SaveTimer() = default;
  virtual Id schedule(std::chrono::milliseconds delay, Task task) = 0;
  // A task that has not started yet will not run.
  virtual void cancel(Id id) = 0;
  // Drops pending tasks and waits for a running one; later requests are
  // ignored.
  virtual void stop() = 0;
};

// Runs due tasks on a thread of its own, so file writes never hold up the
// event loop or a command.
class ThreadTimer final : public SaveTimer {
 public:
  ThreadTimer();
  ~ThreadTimer() override;
  Id schedule(std::chrono::milliseconds delay, Task task) override;
  void cancel(Id id) override;
  void stop() override;

 private:
  using Clock = std::chrono::steady_clock;
  struct Pending {
    Clock::time_point due;
    Task task;
  };
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<Id, Pending> pending_;
  Id next_ = 1;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velmora
