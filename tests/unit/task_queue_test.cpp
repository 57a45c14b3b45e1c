// The work queue on real threads: order, delays, cancelling, closing,
// stopping and ending from one of its own tasks.
#include "core/task_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora {
namespace {
using std::chrono::milliseconds;
constexpr auto deadline = std::chrono::seconds(30);

// What the tasks did, in the order they did it.
class Log {
 public:
  void add(int n) {
    std::lock_guard lock(mutex_);
    entries_.push_back(n);
  }
  std::vector<int> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  auto record(int n) {
    return [this, n] { add(n); };
  }

 private:
  std::mutex mutex_;
  std::vector<int> entries_;
};

// Closes the queue and waits until everything in it has run.
void drain(TaskQueue& queue) {
  std::promise<void> closed;
  auto done = closed.get_future();
  queue.close([&closed] { closed.set_value(); });
  ASSERT_EQ(done.wait_for(deadline), std::future_status::ready);
}

// Runs until released; says when it has started.
struct Gate {
  std::promise<void> started, release;
  std::shared_future<void> released = release.get_future().share();
  std::future<void> running = started.get_future();
  auto task() {
    return [this] {
      started.set_value();
      released.wait();
    };
  }
};

TEST(TaskQueue, RunsTasksInOrderOfArrivalAndDelayedOnesWhenDue) {
  TaskQueue queue;
  Log log;
  queue.post(log.record(4), milliseconds(60));
  auto cancelled = queue.post(log.record(99), milliseconds(40));
  queue.post(log.record(3), milliseconds(20));
  for (int n = 0; n < 3; ++n) queue.post(log.record(n));
  ASSERT_TRUE(cancelled);
  queue.cancel(*cancelled);
  drain(queue);  // the delayed ones still run, each when due
  EXPECT_EQ(log.entries(), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(TaskQueue, CancelledTaskIsFreedWithoutRunningEvenIfFreeingItPosts) {
  // What a task holds may queue more work when it goes (a dropped reply
  // answers, say); freeing it while the queue is locked would hang.
  TaskQueue queue;
  Log log;
  struct PostsWhenFreed {
    TaskQueue* queue;
    Log* log;
    ~PostsWhenFreed() { queue->post(log->record(2)); }
  };
  auto holder = std::make_shared<PostsWhenFreed>(&queue, &log);
  auto id = queue.post([holder, &log] { log.add(99); }, std::chrono::hours(1));
  holder.reset();
  queue.post(log.record(1));
  queue.cancel(*id);
  drain(queue);
  EXPECT_EQ(log.entries(), (std::vector<int>{1, 2}));
}

TEST(TaskQueue, CancellingTheTaskItIsWaitingForWakesItForTheNextOne) {
  // The thread waits until the earliest task is due, and may be woken after
  // that task was cancelled and freed: what it waited on must still be
  // there. Each round gives the thread a moment to start waiting; a round
  // in which it had not yet started proves nothing but does no harm.
  TaskQueue queue;
  Log log;
  for (int round = 0; round < 20; ++round) {
    auto awaited = queue.post(log.record(99), std::chrono::hours(1));
    ASSERT_TRUE(awaited);
    std::this_thread::sleep_for(milliseconds(2));
    queue.cancel(*awaited);
    std::promise<void> ran;
    queue.post([&] {
      log.add(round);
      ran.set_value();
    });
    ASSERT_EQ(ran.get_future().wait_for(deadline), std::future_status::ready) << "round " << round;
  }
  auto entries = log.entries();
  EXPECT_EQ(entries.size(), 20u);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), 99), 0) << "a cancelled task ran";
}

TEST(TaskQueue, CloseRunsWhatIsQueuedThenTheCallbackOnTheQueuesThread) {
  TaskQueue queue;
  Log log;
  Gate gate;
  std::thread::id task_thread, closed_thread;
  queue.post(gate.task());
  queue.post([&] {
    log.add(1);
    task_thread = std::this_thread::get_id();
  });
  ASSERT_EQ(gate.running.wait_for(deadline), std::future_status::ready);
  std::promise<void> closed;
  queue.close([&] {
    log.add(2);
    closed_thread = std::this_thread::get_id();
    closed.set_value();
  });
  queue.close([&] { log.add(98); });  // only the first close counts
  EXPECT_FALSE(queue.post(log.record(99)));
  gate.release.set_value();
  ASSERT_EQ(closed.get_future().wait_for(deadline), std::future_status::ready);
  EXPECT_EQ(log.entries(), (std::vector<int>{1, 2}));
  EXPECT_EQ(closed_thread, task_thread);
}

TEST(TaskQueue, StopDropsWhatIsQueuedAndWaitsForTheRunningTask) {
  TaskQueue queue;
  Log log;
  Gate gate;
  queue.post(gate.task());
  auto held = std::make_shared<int>(0);
  queue.post([held, &log] { log.add(99); });
  queue.post([held, &log] { log.add(98); }, milliseconds(1));
  std::weak_ptr<int> watched = held;
  held.reset();
  ASSERT_EQ(gate.running.wait_for(deadline), std::future_status::ready);

  auto stopped = std::async(std::launch::async, [&] { queue.stop(); });
  // Refused once the stop has begun, which is when it drops what is queued.
  while (queue.post(log.record(97))) std::this_thread::yield();
  // The stop waits for the running task however long that takes.
  EXPECT_EQ(stopped.wait_for(milliseconds(100)), std::future_status::timeout);
  gate.release.set_value();
  stopped.get();
  EXPECT_TRUE(watched.expired());  // the dropped tasks are freed, not kept
  queue.close([&] { log.add(96); });  // nothing left to close
  EXPECT_TRUE(log.entries().empty());
}

TEST(TaskQueue, ManyThreadsRunTasksAtOnceAndCloseOnceAllAreDone) {
  constexpr int threads = 4;
  TaskQueue queue(threads);
  std::atomic<int> started{0}, saw_all{0}, finished{0};
  // Each task waits a while for all of them to start: only with as many
  // threads do they all see that.
  for (int i = 0; i < threads; ++i)
    queue.post([&] {
      ++started;
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (started < threads && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      if (started == threads) ++saw_all;
      ++finished;
    });
  std::promise<int> closed;
  queue.close([&] { closed.set_value(finished.load()); });
  auto seen = closed.get_future();
  ASSERT_EQ(seen.wait_for(deadline), std::future_status::ready);
  EXPECT_EQ(seen.get(), threads);
  EXPECT_EQ(saw_all, threads);
}

TEST(TaskQueue, EndingFromItsOwnTaskNeitherWaitsForItselfNorLosesWork) {
  // Stopping from a task returns at once.
  {
    TaskQueue queue;
    std::promise<void> stopped;
    queue.post([&] {
      queue.stop();
      stopped.set_value();
    });
    ASSERT_EQ(stopped.get_future().wait_for(deadline), std::future_status::ready);
  }
  // Destroying from a task: the task finishes, and what was queued after it
  // still runs, on the same thread, after the queue object has gone.
  auto* queue = new TaskQueue;
  Log log;
  std::promise<void> posted, last;
  queue->post([&, all_posted = posted.get_future()] {
    all_posted.wait();
    delete queue;
    log.add(1);
  });
  queue->post([&] {
    log.add(2);
    last.set_value();
  });
  posted.set_value();
  ASSERT_EQ(last.get_future().wait_for(deadline), std::future_status::ready);
  EXPECT_EQ(log.entries(), (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace velmora
