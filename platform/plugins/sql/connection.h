#pragma once
// An open database with a thread of its own. Commands are queued and run on
// that thread in the order they were queued; nothing here ever blocks the
// caller, and shutting down never waits for a statement that would not end.
#include <atomic>
#include <functional>
#include <memory>

#include "core/task_queue.h"
#include "plugins/sql/database.h"

namespace velmora::sql {

class Connection {
 public:
  // The database, or why it could not be opened.
  using Task = std::move_only_function<void(Result<Database*>)>;
  // Opens the database; its statements stop once the flag it is given is set.
  using Opener = std::move_only_function<Result<std::unique_ptr<Database>>(const std::atomic<bool>& stop)>;

  // Starts the thread and queues the opening as its first task.
  explicit Connection(Opener open);
  // Shuts down, then joins the thread.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void post(Task task);
  // No task is accepted after this, and statements are stopped: the one
  // running, and any queued statement that runs longer than a moment, fails
  // with "interrupted" (a short one, such as an insert of a few rows, still
  // completes).
  // `on_closed` runs on the connection's thread once the queue is drained
  // and the database closed.
  void shut_down(std::move_only_function<void()> on_closed = {});
  // The opening failed (known once the first task has run).
  bool failed() const { return failed_.load(); }
  // The thread has closed the database and is about to end.
  bool finished() const { return finished_.load(); }

 private:
  // Only the connection's thread touches these two.
  std::unique_ptr<Database> db_;
  Error open_error_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> finished_{false};
  TaskQueue queue_;  // last: its thread ends before the members it uses go
};

}  // namespace velmora::sql
