#pragma once
// Threads of our own running queued tasks. With one thread (the default)
// tasks run one at a time in the order they were queued; with more, they
// start in that order.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace velmora {

class TaskQueue {
 public:
  using Task = std::move_only_function<void()>;
  using Id = std::uint64_t;

  explicit TaskQueue(unsigned threads = 1);
  // Closes the queue and waits for its threads. From one of its own tasks it
  // cannot wait for that thread: the thread runs what is left once the task
  // returns and ends by itself, so what is left must not need the queue's owner.
  ~TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // Queues a task to run once `delay` has passed (at once by default).
  // Tasks due at the same moment start in the order they were queued. Once
  // the queue is closed or stopped nothing is taken: the task is dropped
  // without running and there is no id.
  std::optional<Id> post(Task task, std::chrono::milliseconds delay = {});
  // A task that has not started will not run.
  void cancel(Id id);
  // Takes no more tasks; those queued still run, delayed ones when they are
  // due. Then `on_closed` runs on the queue's thread. Only the first close
  // counts.
  void close(Task on_closed = {});
  // Drops the queued tasks (and a close's `on_closed`) and waits for the
  // running ones to end; takes no more tasks. Called from one of its own
  // tasks it waits for nothing, since the others may be waiting for that one.
  void stop();

 private:
  struct State;
  void wait_for_threads(bool detach_own);

  std::shared_ptr<State> state_;  // shared with the threads, which may outlive the queue
  std::mutex joining_;            // a second stop waits for the first one's threads too
  std::vector<std::thread> threads_;
};

}  // namespace velmora
