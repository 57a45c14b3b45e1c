#pragma once
// An answer the engine starts reading while a worker is still writing it.
// A large answer is worth sending as it is made: the engine carries it to
// the page far more slowly than it is written, so waiting for the last byte
// before sending the first would add the whole time of writing it.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace velmora {

class BodyStream {
 public:
  // Called once with the count of bytes put into a waiting reader's buffer
  // (0 at the end), on the thread that wrote them.
  using Ready = std::move_only_function<void(std::size_t)>;

  BodyStream() = default;
  BodyStream(const BodyStream&) = delete;
  BodyStream& operator=(const BodyStream&) = delete;

  // The writer's side: more text, then the end, exactly once.
  void write(std::string text);
  void close();

  // Copies up to `size` bytes into `buffer` and returns how many, 0 once
  // everything has been read and the body has ended. When nothing is there
  // yet, returns nothing and keeps `buffer`, which must stay valid until
  // `ready` has been called with what was put in it.
  std::optional<std::size_t> read(char* buffer, std::size_t size, Ready ready);
  // The same, waiting as long as it takes.
  std::size_t read_waiting(char* buffer, std::size_t size);

 private:
  // Under the lock: copies what is there into `buffer`.
  std::size_t take(char* buffer, std::size_t size);
  // Under the lock: fills the waiting reader's buffer, if there is one and
  // something to give it; returns its callback and count.
  std::optional<std::pair<Ready, std::size_t>> serve_waiting();

  std::mutex mutex_;
  std::condition_variable more_;
  std::deque<std::string> chunks_;
  std::size_t offset_ = 0;  // into chunks_.front()
  bool closed_ = false;
  struct Waiting {
    char* buffer;
    std::size_t size;
    Ready ready;
  };
  std::optional<Waiting> waiting_;
};

}  // namespace velmora
