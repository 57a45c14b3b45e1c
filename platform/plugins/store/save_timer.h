#pragma once
// When a store's pending save runs. Stores ask for "run this after a delay"
// and cancel what they asked for when a newer change supersedes it; the
// clock behind it is exchangeable, so the delay can be checked without
// waiting for real time.
#include <chrono>
#include <cstdint>
#include <functional>

#include "core/task_queue.h"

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
  ~ThreadTimer() override { stop(); }
  Id schedule(std::chrono::milliseconds delay, Task task) override {
    return queue_.post(std::move(task), delay).value_or(0);  // a refused task gets 0, which names none
  }
  void cancel(Id id) override { queue_.cancel(id); }
  void stop() override { queue_.stop(); }

 private:
  TaskQueue queue_;
};

}  // namespace velmora
