#pragma once
// Where the unit hosts run work. Inline runs every task on the caller's
// thread as soon as it is posted, so a call settles before it returns.
// Pool runs the program's own threads: worker tasks on the real worker pool,
// main-thread tasks on one thread that stands in for the event loop. The
// test's thread is then the page: it sends calls and waits for answers
// while everything else races as it does in the program.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "bridge/executor.h"
#include "core/task_queue.h"

namespace velmora::testing_support {

enum class Threads { inline_, pool };

class TestExecutor final : public Executor {
 public:
  explicit TestExecutor(Threads threads = Threads::inline_) {
    if (threads == Threads::pool) {
      main_ = std::make_unique<TaskQueue>(1);
      workers_ = std::make_unique<TaskQueue>(4);
    }
  }
  // Worker tasks finish first, then the main-thread tasks they posted.
  ~TestExecutor() override {
    for (auto* pool : {&workers_, &main_}) {
      std::unique_ptr<TaskQueue> stopping;
      {
        std::lock_guard lock(mutex_);
        stopping = std::move(*pool);
      }
      stopping.reset();  // joins; what its tasks post now runs inline
    }
  }

  void post_main(std::function<void()> fn) override { post(main_, std::move(fn)); }
  void post_worker(std::function<void()> fn) override { post(workers_, std::move(fn)); }

  // What a call answered: waited for on real threads; inline, only what
  // came before the call returned, since nothing else would answer later.
  template <class T>
  std::optional<T> answer(std::future<T>& answer) const {
    if (!main_ && answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
    return answer.get();
  }

  // Runs fn on the main thread and returns what it returned.
  template <class F>
  std::invoke_result_t<F&> on_main(F fn) {
    using R = std::invoke_result_t<F&>;
    if (!main_) return fn();
    auto done = std::make_shared<std::promise<R>>();
    auto result = done->get_future();
    main_->post([done, &fn] {
      if constexpr (std::is_void_v<R>) {
        fn();
        done->set_value();
      } else {
        done->set_value(fn());
      }
    });
    return result.get();
  }

 private:
  void post(const std::unique_ptr<TaskQueue>& pool, std::function<void()> fn) {
    {
      std::lock_guard lock(mutex_);
      if (pool) {
        pool->post(std::move(fn));
        return;
      }
    }
    fn();  // inline, or that thread has already shut down
  }

  std::mutex mutex_;  // guards the pointers below against the shutdown
  std::unique_ptr<TaskQueue> main_;
  std::unique_ptr<TaskQueue> workers_;
};

}  // namespace velmora::testing_support
