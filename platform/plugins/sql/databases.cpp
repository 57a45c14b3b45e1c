#include "plugins/sql/databases.h"

#include <future>

namespace velmora::sql {

Databases::Databases(std::filesystem::path config_dir) : config_dir_(std::move(config_dir)) {}

Databases::~Databases() { close_all(); }

Connection* Databases::open_connection(const std::string& connection) {
  if (auto it = open_.find(connection); it != open_.end()) {
    if (!it->second->failed()) return it->second.get();
    retire(std::move(it->second), {});  // a failed load is tried again
    open_.erase(it);
  }
  // Resolving the name touches the file system, so it happens on the
  // connection's thread too.
  auto opener = [connection, dir = config_dir_](const std::atomic<bool>& stop) -> Result<std::unique_ptr<Database>> {
    auto target = resolve_connection(connection, dir);
    if (!target) return std::unexpected(target.error());
    return Database::open(*target, dir, stop);
  };
  return open_.emplace(connection, std::make_unique<Connection>(std::move(opener))).first->second.get();
}

void Databases::retire(std::unique_ptr<Connection> connection, std::move_only_function<void()> on_closed) {
  std::erase_if(closing_, [](const auto& c) { return c->finished(); });  // joins at once
  connection->shut_down(std::move(on_closed));
  closing_.push_back(std::move(connection));
}

Result<void> Databases::open_now(const std::string& connection) {
  std::promise<Result<void>> outcome;
  auto done = outcome.get_future();
  {
    std::lock_guard lock(mutex_);
    open_connection(connection)->post([&outcome](Result<Database*> db) {
      outcome.set_value(db ? Result<void>{} : std::unexpected(db.error()));
    });
  }
  auto result = done.get();
  if (!result) {
    std::lock_guard lock(mutex_);
    if (auto it = open_.find(connection); it != open_.end()) {
      retire(std::move(it->second), {});
      open_.erase(it);
    }
  }
  return result;
}

namespace {

// Databases are named by their connection string; a bare file name is the
// usual slip, so the text shows the form that was meant.
std::string not_loaded(const std::string& name) {
  std::string text = "database " + name + " is not loaded";
  if (!name.starts_with("sqlite:")) text += " (a database is named with its \"sqlite:\" prefix, as in \"sqlite:" + name + "\")";
  return text;
}

// A command's reply, answered by its task or, should the connection give the
// task up while closing, with "interrupted".
void post_call(Connection& connection, Reply reply, std::move_only_function<void(Result<Database*>, Reply&)> work) {
  auto shared = std::make_shared<Reply>(std::move(reply));
  connection.post([shared, work = std::move(work)](Result<Database*> db) mutable { work(db, *shared); },
                  [shared] { shared->reject("interrupted"); });
}

void execute_statements(Database& db, const std::string& query, const Json& values, Reply& reply) {
  auto done = db.execute(query, values);
  if (done) reply.resolve_json_text(std::move(*done));
  else reply.reject(std::move(done.error().message));
}

// A result of more than one piece goes to the page while its later rows are
// still being read. A failure after the first piece can no longer refuse the
// call: it ends the rows and says why beside them, as "error", which the
// page's bridge script turns into the call's rejection.
void select_rows(Database& db, const std::string& query, const Json& values, Reply& reply) {
  std::shared_ptr<BodyStream> stream;
  auto rest = db.select(query, values, [&](std::string piece) {
    if (!stream) {
      stream = std::make_shared<BodyStream>();
      reply.resolve_rows_stream(stream);
    }
    stream->write(std::move(piece));
  });
  if (!stream) {
    if (rest) return reply.resolve_rows_text(std::move(*rest));
    return reply.reject(std::move(rest.error().message));
  }
  if (rest) stream->write(std::move(*rest));
  else stream->write("],\"error\":" + json_string(rest.error().message) + "}");
  stream->close();
}

}  // namespace

void Databases::load(const std::string& connection, Reply reply) {
  std::lock_guard lock(mutex_);
  post_call(*open_connection(connection), std::move(reply), [connection](Result<Database*> db, Reply& reply) {
    if (db) reply.resolve(connection);
    else reply.reject(db.error().message);
  });
}

void Databases::run(const std::string& connection, Work work, std::string query, Json values, Reply reply) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(connection);
  if (it == open_.end()) return reply.reject(not_loaded(connection));
  post_call(*it->second, std::move(reply),
            [work, query = std::move(query), values = std::move(values)](Result<Database*> db, Reply& reply) {
              if (!db) return reply.reject(db.error().message);
              work(**db, query, values, reply);
            });
}

void Databases::close(const std::optional<std::string>& connection, Reply reply) {
  std::lock_guard lock(mutex_);
  std::vector<std::unique_ptr<Connection>> closing;
  if (connection) {
    auto it = open_.find(*connection);
    if (it == open_.end()) return reply.reject(not_loaded(*connection));
    closing.push_back(std::move(it->second));
    open_.erase(it);
  } else {
    for (auto& [name, c] : open_) closing.push_back(std::move(c));
    open_.clear();
  }
  if (closing.empty()) return reply.resolve(true);
  // The reply waits for the last of them to close.
  struct Pending {
    explicit Pending(Reply r) : reply(std::move(r)) {}
    ~Pending() { reply.resolve(true); }
    Reply reply;
  };
  auto pending = std::make_shared<Pending>(std::move(reply));
  for (auto& c : closing) retire(std::move(c), [pending]() mutable { pending.reset(); });
}

void Databases::close_all() {
  std::map<std::string, std::unique_ptr<Connection>, std::less<>> open;
  std::vector<std::unique_ptr<Connection>> closing;
  {
    std::lock_guard lock(mutex_);
    open.swap(open_);
    closing.swap(closing_);
  }
  // Every connection stops at once, before any is waited for: a statement
  // waiting for another connection's lock gets it as soon as that one closes.
  for (auto& [name, c] : open) c->shut_down();
  for (auto& c : closing) c->shut_down();
  // Destroying a connection waits for its thread to close the file.
}

void Databases::add_commands(CommandSet& commands) {
  const auto db = arg::required("db", arg::Text{});
  // Runs on the main thread: the handlers parse arguments and queue, nothing
  // more, and the queue keeps the page's order. The values are taken out of
  // the arguments rather than copied: they may be large.
  commands.add("load", RunOn::main, arg::fields(db),
               [this](Call&& call, std::string db) { load(db, std::move(call.reply)); });
  struct Kind {
    const char* name;
    Work work;
  };
  for (auto [name, work] : {Kind{"execute", &execute_statements}, Kind{"select", &select_rows}}) {
    commands.add(name, RunOn::main,
                 arg::fields(db, arg::required("query", arg::Text{}), arg::defaulted("values", arg::List{}, Json::array())),
                 [this, work](Call&& call, std::string db, std::string query, Json values) {
                   run(db, work, std::move(query), std::move(values), std::move(call.reply));
                 });
  }
  commands.add("close", RunOn::main, arg::fields(arg::optional("db", arg::Text{})),
               [this](Call&& call, std::optional<std::string> db) { close(db, std::move(call.reply)); });
}

}  // namespace velmora::sql
