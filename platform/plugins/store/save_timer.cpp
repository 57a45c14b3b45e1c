/*
 * Runs scheduled tasks on one background thread. schedule and cancel edit a map of pending tasks
 * by id under the mutex, and the loop sleeps until the earliest due time, runs that task without
 * the lock, then looks again.
 */
#include "plugins/store/save_timer.h"

#include <algorithm>

namespace velmora {

ThreadTimer::ThreadTimer() : thread_([this] { loop(); }) {}

ThreadTimer::~ThreadTimer() { stop(); }

SaveTimer::Id ThreadTimer::schedule(std::chrono::milliseconds delay, Task task) {
  std::lock_guard lock(mutex_);
  auto id = next_++;
  // After stop the id is still handed out, but it names no pending task.
  if (!stopping_) pending_.emplace(id, Pending{Clock::now() + delay, std::move(task)});
  wake_.notify_one();
  return id;
}

void ThreadTimer::cancel(Id id) {
  std::lock_guard lock(mutex_);
  pending_.erase(id);
}

void ThreadTimer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    pending_.clear();
  }
  wake_.notify_one();
  // A task that calls stop runs on the timer thread, which cannot join itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ThreadTimer::loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (pending_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto first = std::min_element(pending_.begin(), pending_.end(),
                                  [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
    // A copy: the entry may be cancelled, and freed, while we wait for it.
    const auto due = first->second.due;
    if (Clock::now() < due) {
      wake_.wait_until(lock, due);
      continue;  // something may have been added, cancelled or stopped meanwhile
    }
    Task task = std::move(first->second.task);
    pending_.erase(first);
    // Unlocked so the task may schedule or cancel without deadlocking.
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace velmora
