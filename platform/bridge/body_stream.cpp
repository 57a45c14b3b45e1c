/*
 * Hands text from a writer thread to a reader through a mutex-guarded queue of chunks, with
 * offset_ marking how much of the front chunk is already copied. A reader that finds nothing parks
 * its buffer and callback; the next write or close fills that buffer and runs the callback outside
 * the lock. read_waiting blocks on the condition variable instead.
 */
#include "bridge/body_stream.h"

#include <algorithm>
#include <cstring>

namespace velmora {

std::size_t BodyStream::take(char* buffer, std::size_t size) {
  std::size_t given = 0;
  while (given < size && !chunks_.empty()) {
    const std::string& front = chunks_.front();
    // Example: size 10 with a 6-byte front chunk at offset 2 copies 4 bytes, pops the chunk, then
    // copies from the next one.
    const std::size_t n = std::min(size - given, front.size() - offset_);
    std::memcpy(buffer + given, front.data() + offset_, n);
    given += n;
    offset_ += n;
    if (offset_ == front.size()) {
      chunks_.pop_front();
      offset_ = 0;
    }
  }
  return given;
}

std::optional<std::pair<BodyStream::Ready, std::size_t>> BodyStream::serve_waiting() {
  // After close with nothing left, take returns 0, which tells the waiting reader the body has
  // ended.
  if (!waiting_ || (chunks_.empty() && !closed_)) return std::nullopt;
  std::size_t n = take(waiting_->buffer, waiting_->size);
  std::pair<Ready, std::size_t> out{std::move(waiting_->ready), n};
  waiting_.reset();
  return out;
}

void BodyStream::write(std::string text) {
  // An empty write would serve the waiting reader 0 bytes, and 0 means the end.
  if (text.empty()) return;
  std::optional<std::pair<Ready, std::size_t>> served;
  {
    std::lock_guard lock(mutex_);
    chunks_.push_back(std::move(text));
    served = serve_waiting();
  }
  more_.notify_all();
  // Outside the lock: the reader may read again from its callback.
  if (served) served->first(served->second);
}

void BodyStream::close() {
  std::optional<std::pair<Ready, std::size_t>> served;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    served = serve_waiting();
  }
  more_.notify_all();
  if (served) served->first(served->second);
}

std::optional<std::size_t> BodyStream::read(char* buffer, std::size_t size, Ready ready) {
  std::lock_guard lock(mutex_);
  // A zero-size read returns 0 at once instead of parking a reader.
  if (size == 0 || !chunks_.empty() || closed_) return take(buffer, size);
  waiting_ = Waiting{buffer, size, std::move(ready)};
  return std::nullopt;
}

std::size_t BodyStream::read_waiting(char* buffer, std::size_t size) {
  std::unique_lock lock(mutex_);
  more_.wait(lock, [&] { return size == 0 || !chunks_.empty() || closed_; });
  return take(buffer, size);
}

}  // namespace velmora
