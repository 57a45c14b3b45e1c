#include "plugins/sql/connection.h"

#include <map>
#include <mutex>
#include <utility>

namespace velmora::sql {

struct Connection::Watch {
  std::mutex mutex;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, GiveUp> unanswered;  // tasks that have not answered for themselves
  std::uint64_t running = 0;                   // the task on the connection's thread, if any
  bool given_up = false;
  std::move_only_function<void()> on_closed;

  // The connection's thread calls this before every commit. Once given up,
  // nothing more is committed: the caller has been told "interrupted".
  // Before that, a task that commits answers for itself from then on.
  static int may_commit(void* self) {
    auto& watch = *static_cast<Watch*>(self);
    std::lock_guard lock(watch.mutex);
    if (watch.given_up) return 1;
    watch.unanswered.erase(watch.running);
    return 0;
  }

  // Answers every task still waiting with "interrupted", and the closing.
  void give_up() {
    std::map<std::uint64_t, GiveUp> answering;
    std::move_only_function<void()> closed;
    {
      std::lock_guard lock(mutex);
      if (!on_closed) return;  // closed already
      given_up = true;
      answering.swap(unanswered);
      closed = std::exchange(on_closed, nullptr);
    }
    for (auto& [id, answer] : answering)
      if (answer) answer();
    closed();
  }
};

namespace {

// One thread for every connection's grace timer.
TaskQueue& grace_timers() {
  static TaskQueue timers;
  return timers;
}

}  // namespace

Connection::Connection(Opener open) : watch_(std::make_shared<Watch>()) {
  queue_.post([this, open = std::move(open)]() mutable {
    auto opened = open(stop_);
    if (opened) {
      db_ = std::move(*opened);
      sqlite3_commit_hook(db_->handle(), &Watch::may_commit, watch_.get());
    } else {
      open_error_ = opened.error();
    }
    failed_ = !db_;
  });
}

Connection::~Connection() { shut_down(); }

void Connection::post(Task task, GiveUp give_up) {
  std::uint64_t id;
  {
    std::lock_guard lock(watch_->mutex);
    id = ++watch_->next_id;
    watch_->unanswered.emplace(id, std::move(give_up));
  }
  // Held here too, so a task the closed queue refuses still gets its answer.
  auto held = std::make_shared<Task>(std::move(task));
  auto queued = queue_.post([this, held, id] {
    {
      std::lock_guard lock(watch_->mutex);
      if (watch_->given_up) return;  // answered already
      watch_->running = id;
    }
    if (db_) (*held)(db_.get());
    else (*held)(std::unexpected(open_error_));
    std::lock_guard lock(watch_->mutex);
    watch_->running = 0;
    watch_->unanswered.erase(id);
  });
  if (!queued) {
    {
      std::lock_guard lock(watch_->mutex);
      watch_->unanswered.erase(id);
    }
    (*held)(fail("the database is closed"));
  }
}

void Connection::shut_down(std::move_only_function<void()> on_closed) {
  if (stop_.exchange(true)) return;  // only the first counts
  {
    std::lock_guard lock(watch_->mutex);
    watch_->on_closed = on_closed ? std::move(on_closed) : [] {};
  }
  queue_.close([this] {
    std::move_only_function<void()> closed;
    {
      std::lock_guard lock(watch_->mutex);
      closed = std::exchange(watch_->on_closed, nullptr);
    }
    db_.reset();
    if (closed) closed();
    finished_ = true;
  });
  grace_timers().post([watch = std::weak_ptr<Watch>(watch_)] {
    if (auto w = watch.lock()) w->give_up();
  }, grace);
}

}  // namespace velmora::sql
