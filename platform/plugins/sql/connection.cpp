#include "plugins/sql/connection.h"

namespace velmora::sql {

Connection::Connection(Opener open) : thread_([this, open = std::move(open)]() mutable { run(std::move(open)); }) {}

Connection::~Connection() {
  shut_down();
  thread_.join();
}

void Connection::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (!closing_) {
      queue_.push_back(std::move(task));
      wake_.notify_one();
      return;
    }
  }
  task(fail("the database is closed"));
}

void Connection::shut_down(std::move_only_function<void()> on_closed) {
  std::lock_guard lock(mutex_);
  if (closing_) return;
  closing_ = true;
  stop_ = true;
  on_closed_ = std::move(on_closed);
  wake_.notify_one();
}

void Connection::run(Opener open) {
  auto opened = open(stop_);
  std::unique_ptr<Database> db;
  Error open_error;
  if (opened) db = std::move(*opened);
  else open_error = opened.error();
  failed_ = !db;

  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    if (db) task(db.get());
    else task(std::unexpected(open_error));
  }
  db.reset();
  std::move_only_function<void()> on_closed;
  {
    std::lock_guard lock(mutex_);
    on_closed = std::move(on_closed_);
  }
  if (on_closed) on_closed();
  finished_ = true;
}

}  // namespace velmora::sql
