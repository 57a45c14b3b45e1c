#pragma once
// An open database with a thread of its own. Commands are queued and run on
// that thread in the order they were queued; nothing here ever blocks the
// caller, and shutting down never waits for a statement that would not end.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "core/task_queue.h"
#include "plugins/sql/database.h"

namespace velmora::sql {

class Connection {
 public:
  // The database, or why it could not be opened.
  using Task = std::move_only_function<void(Result<Database*>)>;
  // Answers a task's caller with "interrupted" when the task is given up.
  using GiveUp = std::move_only_function<void()>;
  // Opens the database; its statements stop once the flag it is given is set.
  using Opener = std::move_only_function<Result<std::unique_ptr<Database>>(const std::atomic<bool>& stop)>;

  // How long shut_down lets what is queued run before giving it up.
  static constexpr std::chrono::milliseconds grace{500};

  // Starts the thread and queues the opening as its first task.
  explicit Connection(Opener open);
  // Shuts down, then joins the thread.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // `give_up`, if given, answers for the task should shut_down give it up;
  // then the task never runs, or its work is rolled back.
  void post(Task task, GiveUp give_up = {});
  // No task is accepted after this, and statements are stopped: the one
  // running, and any queued statement that runs longer than a moment, fails
  // with "interrupted" (a short one, such as an insert of a few rows, still
  // completes). SQLite looks at the stop only between steps of its program,
  // and a single step (one function call) can run for seconds: what has not
  // finished within `grace` is given up, its caller answered at once, and
  // nothing it does from then on is committed.
  // `on_closed` runs once, when the queue is drained and the database
  // closed, or when what was left has been given up, whichever comes first.
  void shut_down(std::move_only_function<void()> on_closed = {});
  // The opening failed (known once the first task has run).
  bool failed() const { return failed_.load(); }
  // The thread has closed the database and is about to end.
  bool finished() const { return finished_.load(); }

 private:
  struct Watch;  // what shut_down may give up; shared with its timer

  // Only the connection's thread touches these two.
  std::unique_ptr<Database> db_;
  Error open_error_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> finished_{false};
  std::shared_ptr<Watch> watch_;
  TaskQueue queue_;  // last: its thread ends before the members it uses go
};

}  // namespace velmora::sql
