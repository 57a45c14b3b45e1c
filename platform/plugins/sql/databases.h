#pragma once
// The open databases by connection string ("sqlite:letters.db"), and the
// page commands over them. The command handlers only queue work onto a
// connection's thread, so they run on the main thread without blocking it
// and keep each connection's statements in the order the page sent them.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/call.h"
#include "plugins/sql/connection.h"

namespace velmora::sql {

class Databases {
 public:
  // Database files live in `config_dir`.
  explicit Databases(std::filesystem::path config_dir);
  // Stops every statement and closes every database (see close_all).
  ~Databases();

  // Opens a database and waits for the outcome (for the preload at start-up).
  Result<void> open_now(const std::string& connection);

  void load(const std::string& connection, Reply reply);
  // One database, or all of them when `connection` is empty; the reply
  // comes once the databases are closed.
  // Stops the statements on them as Connection::shut_down says.
  void close(const std::optional<std::string>& connection, Reply reply);
  // Stops every statement, then closes every database and waits for that.
  void close_all();

  // "load", "execute", "select" and "close".
  void add_commands(CommandSet& commands);

 private:
  Connection* open_connection(const std::string& connection);
  void retire(std::unique_ptr<Connection> connection, std::move_only_function<void()> on_closed);
  // A statement's work on the connection's thread, answering `reply`.
  using Work = void (*)(Database&, const std::string& query, const Json& values, Reply& reply);
  void run(const std::string& connection, Work work, std::string query, Json values, Reply reply);

  std::filesystem::path config_dir_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Connection>, std::less<>> open_;
  // Closed by the page, finishing their queue; joined once done.
  std::vector<std::unique_ptr<Connection>> closing_;
};

}  // namespace velmora::sql
