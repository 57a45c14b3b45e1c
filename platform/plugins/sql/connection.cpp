#include "plugins/sql/connection.h"

namespace velmora::sql {

Connection::Connection(Opener open) {
  queue_.post([this, open = std::move(open)]() mutable {
    auto opened = open(stop_);
    if (opened) db_ = std::move(*opened);
    else open_error_ = opened.error();
    failed_ = !db_;
  });
}

Connection::~Connection() { shut_down(); }

void Connection::post(Task task) {
  // Held here too, so a task the closed queue refuses still gets its answer.
  auto held = std::make_shared<Task>(std::move(task));
  auto queued = queue_.post([this, held] {
    if (db_) (*held)(db_.get());
    else (*held)(std::unexpected(open_error_));
  });
  if (!queued) (*held)(fail("the database is closed"));
}

void Connection::shut_down(std::move_only_function<void()> on_closed) {
  stop_ = true;
  queue_.close([this, on_closed = std::move(on_closed)]() mutable {
    db_.reset();
    if (on_closed) on_closed();
    finished_ = true;
  });
}

}  // namespace velmora::sql
