#include "core/task_queue.h"

#include <condition_variable>
#include <map>
#include <utility>

namespace velmora {

namespace {
// The state of the queue whose thread this is, if any.
thread_local const void* own_queue = nullptr;
}  // namespace

struct TaskQueue::State {
  using Clock = std::chrono::steady_clock;
  // Ordered by when a task is due, then by when it was queued.
  using Key = std::pair<Clock::time_point, Id>;

  std::mutex mutex;
  std::condition_variable wake;
  std::map<Key, Task> tasks;
  Id next = 1;
  unsigned running = 0;
  bool closing = false;
  bool stopping = false;
  Task on_closed;

  void run() {
    own_queue = this;
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (tasks.empty()) {
        if (!closing) {
          wake.wait(lock);
          continue;
        }
        // Drained. The last thread to finish a task runs on_closed; the
        // others just end.
        if (running > 0) return;
        Task done = std::exchange(on_closed, nullptr);
        lock.unlock();
        if (done) done();
        return;
      }
      auto first = tasks.begin();
      // A copy: the entry may be cancelled, and freed, while we wait for it.
      const auto due = first->first.first;
      if (Clock::now() < due) {
        wake.wait_until(lock, due);
        continue;  // something may have been added, cancelled or stopped meanwhile
      }
      Task task = std::move(first->second);
      tasks.erase(first);
      ++running;
      lock.unlock();
      task();
      // Freed outside the lock: what a task holds may post when it goes.
      task = nullptr;
      lock.lock();
      --running;
    }
  }
};

TaskQueue::TaskQueue(unsigned threads) : state_(std::make_shared<State>()) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([state = state_] { state->run(); });
}

TaskQueue::~TaskQueue() {
  close();
  wait_for_threads(true);
}

std::optional<TaskQueue::Id> TaskQueue::post(Task task, std::chrono::milliseconds delay) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->closing && !state_->stopping) {
      auto id = state_->next++;
      state_->tasks.emplace(State::Key{State::Clock::now() + delay, id}, std::move(task));
      state_->wake.notify_one();
      return id;
    }
  }
  return std::nullopt;  // the refused task is freed outside the lock
}

void TaskQueue::cancel(Id id) {
  Task cancelled;
  std::lock_guard lock(state_->mutex);
  for (auto it = state_->tasks.begin(); it != state_->tasks.end(); ++it)
    if (it->first.second == id) {
      cancelled = std::move(it->second);
      state_->tasks.erase(it);
      break;
    }
  // Declared before the lock, `cancelled` is freed after it is released.
}

void TaskQueue::close(Task on_closed) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closing || state_->stopping) return;
    state_->closing = true;
    state_->on_closed = std::move(on_closed);
  }
  state_->wake.notify_all();
}

void TaskQueue::stop() {
  std::map<State::Key, Task> dropped;
  Task on_closed;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->tasks);
    on_closed = std::exchange(state_->on_closed, nullptr);
  }
  state_->wake.notify_all();
  dropped.clear();
  on_closed = nullptr;
  wait_for_threads(false);
}

void TaskQueue::wait_for_threads(bool detach_own) {
  // A task that stops its own queue waits for nothing: the threads it would
  // wait for may be waiting for it.
  if (!detach_own && own_queue == state_.get()) return;
  std::lock_guard lock(joining_);
  for (auto& thread : threads_) {
    if (!thread.joinable()) continue;
    if (thread.get_id() == std::this_thread::get_id()) thread.detach();
    else thread.join();
  }
}

}  // namespace velmora
