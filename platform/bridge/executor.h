#pragma once
#include <functional>

namespace velmora {

// Where work runs: the main (event-loop) thread, which owns every widget,
// and a pool of worker threads for everything that may block.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual void post_main(std::function<void()> fn) = 0;    // callable from any thread
  virtual void post_worker(std::function<void()> fn) = 0;  // callable from any thread
};

}  // namespace velmora
