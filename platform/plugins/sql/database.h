#pragma once
// One SQLite connection, hardened for SQL that comes from a web page. Not
// thread-safe: each Database lives on its connection's own thread.
#include <sqlite3.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "core/path_scope.h"

namespace velmora::sql {

// Where a connection string leads: a file, or memory when `file` is empty.
struct DatabaseTarget {
  std::optional<std::filesystem::path> file;
};

// "sqlite:NAME" → a file NAME inside `config_dir`, or memory for
// "sqlite::memory:". A NAME that is absolute or climbs out of the directory
// (through "..", or a symbolic link) is refused.
Result<DatabaseTarget> resolve_connection(std::string_view connection, const std::filesystem::path& config_dir);

// The most JSON text a select may return; a larger result fails instead of
// taking the machine's memory.
inline constexpr std::size_t max_result_bytes = std::size_t{256} << 20;
// The largest text or blob SQL may make or read (SQLite's length limit):
// one that could never be selected, since its JSON is at least its size, and
// far above any value a request can carry. Past it, SQLite fails the
// statement with "string or blob too big" instead of building gigabytes in
// one function call.
inline constexpr std::size_t max_value_bytes = max_result_bytes;
// How much rows text a select hands on at a time when asked to send it
// while it is being written.
inline constexpr std::size_t rows_piece_bytes = std::size_t{64} << 10;

class Database {
 public:
  // Opens (creating the file and its directory if needed; a new file starts
  // in WAL mode), turns on foreign keys, a 5 s busy timeout and the
  // safeguards, and checks that the file is a database. ATTACH may name
  // only files inside `attach_root`. Once `stop` is set, from any thread,
  // a statement that is running fails soon with "interrupted"; `stop` must
  // outlive the database.
  static Result<std::unique_ptr<Database>> open(const DatabaseTarget& target, const std::filesystem::path& attach_root,
                                                const std::atomic<bool>& stop);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs every statement of `query`, binding `values` by position across
  // them. Several statements run as one unit: if one fails, none of them
  // stays applied. Returns the JSON text [rowsAffected, lastInsertId].
  Result<std::string> execute(const std::string& query, const Json& values);
  // Runs one statement; returns its rows as JSON text in the bridge's
  // compact form, {"columns": [...], "rows": [[...], ...]} (the page gets
  // objects keyed by column name, in column order), up to max_result_bytes
  // of text. With `send_early`, whole rows are handed to it in pieces of
  // about rows_piece_bytes as they are written, and only the rest of the
  // text is returned (a failure then leaves the pieces already sent).
  using Pieces = std::function<void(std::string)>;
  Result<std::string> select(const std::string& query, const Json& values, const Pieces& send_early = {});

  sqlite3* handle() const { return db_; }

 private:
  friend int authorize(void*, int, const char*, const char*, const char*, const char*);
  explicit Database(sqlite3* db, const std::filesystem::path& attach_root);
  Result<void> run_statements(const std::string& query, const Json& values);
  std::string error_text() const;

  sqlite3* db_;
  PathScope attach_scope_;
  bool in_unit_ = false;     // a multi-statement unit is running
  std::string auth_denial_;  // why the authorizer refused, for the page
};

}  // namespace velmora::sql
