#include "plugins/sql/database.h"

#include <array>
#include <cstring>
#include <limits>

#include "bridge/request.h"
#include "plugins/sql/json_text.h"

namespace velmora::sql {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view scheme = "sqlite:";
constexpr std::string_view memory_name = ":memory:";
constexpr int busy_timeout_ms = 5000;
static_assert(max_value_bytes >= max_request_body, "every value a request can carry fits");

struct StatementFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// SQLite reads a query only up to a NUL byte, so the text after one would be
// dropped without a word, and the statement loop could never get past it.
Result<void> check_query_text(const std::string& query) {
  if (query.find('\0') != std::string::npos) return fail("the query contains a NUL character");
  if (query.size() >= static_cast<std::size_t>(std::numeric_limits<int>::max())) return fail("the query is too long");
  return {};
}

// Prepares the statement that starts at `sql`; `end` is where the query's
// terminating NUL lies. Given a length that includes that NUL, SQLite parses
// the text in place; without it, SQLite copies all the rest of the query for
// every statement, and a long script takes quadratic time.
int prepare(sqlite3* db, const char* sql, const char* end, sqlite3_stmt** stmt, const char** tail) {
  return sqlite3_prepare_v3(db, sql, static_cast<int>(end - sql + 1), 0, stmt, tail);
}

// How many virtual-machine steps a statement runs between two looks at the
// stop flag: a runaway statement stops within a fraction of a millisecond,
// while the look costs nothing measurable.
constexpr int stop_check_steps = 10000;

int stop_requested(void* stop) { return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0; }

// True when `sql` holds anything but blanks, comments and semicolons, that
// is, another statement.
bool has_more_statements(std::string_view sql) {
  std::size_t i = 0;
  while (i < sql.size()) {
    char c = sql[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == ';') {
      ++i;
    } else if (sql.substr(i, 2) == "--") {
      auto nl = sql.find('\n', i);
      i = nl == std::string_view::npos ? sql.size() : nl + 1;
    } else if (sql.substr(i, 2) == "/*") {
      auto close = sql.find("*/", i + 2);
      i = close == std::string_view::npos ? sql.size() : close + 2;
    } else {
      return true;
    }
  }
  return false;
}

// Binds the statement's parameters from `values`, starting at `next`, which
// moves past the values used.
Result<void> bind_values(sqlite3* db, sqlite3_stmt* stmt, const Json& values, std::size_t& next) {
  int count = sqlite3_bind_parameter_count(stmt);
  if (next + count > values.size())
    return fail("not enough values: the query has more parameters than the " + std::to_string(values.size()) +
                " values given");
  for (int p = 1; p <= count; ++p, ++next) {
    const Json& v = values[next];
    int rc = SQLITE_OK;
    switch (v.type()) {
      case Json::value_t::null: rc = sqlite3_bind_null(stmt, p); break;
      case Json::value_t::boolean: rc = sqlite3_bind_int(stmt, p, v.get<bool>() ? 1 : 0); break;
      case Json::value_t::number_integer: rc = sqlite3_bind_int64(stmt, p, v.get<std::int64_t>()); break;
      case Json::value_t::number_unsigned: {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          return fail("value " + std::to_string(next) + " is outside the 64-bit integer range: " + std::to_string(u));
        rc = sqlite3_bind_int64(stmt, p, static_cast<std::int64_t>(u));
        break;
      }
      case Json::value_t::number_float: rc = sqlite3_bind_double(stmt, p, v.get<double>()); break;
      case Json::value_t::string: {
        const auto& s = v.get_ref<const std::string&>();
        // The values outlive the statement, so SQLite need not copy them.
        rc = sqlite3_bind_text64(stmt, p, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
        break;
      }
      case Json::value_t::array:
      case Json::value_t::object: {
        auto text = encode_json(v);
        rc = sqlite3_bind_text64(stmt, p, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
      default: return fail("value " + std::to_string(next) + " has a type that cannot be bound");
    }
    if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db));
  }
  return {};
}

Result<void> check_all_used(const Json& values, std::size_t used) {
  if (used == values.size()) return {};
  return fail("too many values: the query has " + std::to_string(used) + " parameters, " +
              std::to_string(values.size()) + " values were given");
}

// A result too large for memory fails its own command; an exception on a
// connection's thread would end the program.
template <class F>
auto guarded(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return fail(std::string("the query failed: ") + e.what());
  }
}

std::unexpected<Error> result_too_large() {
  return fail("the result is larger than " + std::to_string(max_result_bytes >> 20) +
              " MiB of JSON text; select fewer rows or columns at a time (LIMIT and OFFSET)");
}

void append_value(std::string& out, sqlite3_stmt* stmt, int i, int type) {
  switch (type) {
    case SQLITE_INTEGER: append_json_integer(out, sqlite3_column_int64(stmt, i)); break;
    case SQLITE_FLOAT: append_json_real(out, sqlite3_column_double(stmt, i)); break;
    case SQLITE_TEXT: {
      auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      append_json_string(out, std::string_view(p, sqlite3_column_bytes(stmt, i)));
      break;
    }
    case SQLITE_BLOB: {
      auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
      append_json_bytes(out, p, sqlite3_column_bytes(stmt, i));
      break;
    }
    default: out += "null";
  }
}

}  // namespace

Result<DatabaseTarget> resolve_connection(std::string_view connection, const fs::path& config_dir) {
  if (!connection.starts_with(scheme))
    return fail("unsupported database: " + std::string(connection) + " (expected sqlite:NAME)");
  std::string_view name = connection.substr(scheme.size());
  if (name == memory_name) return DatabaseTarget{};
  if (name.empty() || name.find('\0') != std::string_view::npos)
    return fail("invalid database name: " + std::string(connection));
  fs::path relative(name);
  bool climbs = relative.is_absolute();
  for (const auto& part : relative) climbs = climbs || part == "..";
  if (climbs) return fail("database name leaves the configuration directory: " + std::string(connection));
  // Lexically inside; a symbolic link on the way may still lead out.
  PathScope scope;
  scope.allow(config_dir, true);
  auto checked = scope.check(config_dir / relative);
  if (!checked) return fail("database name leaves the configuration directory: " + std::string(connection));
  return DatabaseTarget{config_dir / relative};
}

int authorize(void* self_ptr, int action, const char* arg1, const char* arg2, const char*, const char*) {
  auto& self = *static_cast<Database*>(self_ptr);
  switch (action) {
    case SQLITE_ATTACH: {
      // A filename given as an expression arrives as null and is refused:
      // only a literal can be checked.
      std::string_view file = arg1 ? arg1 : "";
      bool ok = arg1 && (file.empty() || file == memory_name ||
                         (!file.starts_with("file:") && fs::path(file).is_absolute() &&
                          self.attach_scope_.check(fs::path(file))));
      if (ok) return SQLITE_OK;
      self.auth_denial_ =
          "ATTACH is limited to ':memory:' and database files given by absolute path inside the application's "
          "configuration directory";
      return SQLITE_DENY;
    }
    case SQLITE_PRAGMA: {
      // A page may read these, but not turn the hardening off or move
      // SQLite's files somewhere else; the refusal is SQLite's own
      // "not authorized".
      auto is = [&](const char* name) { return arg1 && sqlite3_stricmp(arg1, name) == 0; };
      if (is("temp_store_directory") || is("data_store_directory") || (is("trusted_schema") && arg2))
        return SQLITE_DENY;
      return SQLITE_OK;
    }
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
      if (!self.in_unit_) return SQLITE_OK;
      self.auth_denial_ =
          "a query of several statements runs as one transaction and cannot contain BEGIN, COMMIT, ROLLBACK, "
          "SAVEPOINT or RELEASE; send those as queries of their own";
      return SQLITE_DENY;
    default: return SQLITE_OK;
  }
}

Database::Database(sqlite3* db, const fs::path& attach_root) : db_(db) { attach_scope_.allow(attach_root, true); }

Database::~Database() { sqlite3_close_v2(db_); }

std::string Database::error_text() const {
  if (sqlite3_errcode(db_) == SQLITE_AUTH && !auth_denial_.empty()) return auth_denial_;
  return sqlite3_errmsg(db_);
}

Result<std::unique_ptr<Database>> Database::open(const DatabaseTarget& target, const fs::path& attach_root,
                                                 const std::atomic<bool>& stop) {
  std::string filename(memory_name);
  bool created = false;
  if (target.file) {
    std::error_code ec;
    fs::create_directories(target.file->parent_path(), ec);
    if (ec) return fail("cannot create the directory " + target.file->parent_path().string() + ": " + ec.message());
    auto size = fs::file_size(*target.file, ec);
    created = ec || size == 0;
    filename = target.file->string();
  }
  sqlite3* raw = nullptr;
  // No SQLITE_OPEN_URI: a name is always a plain file name.
  int rc = sqlite3_open_v2(filename.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close_v2(raw);
    return fail(message);
  }
  std::unique_ptr<Database> db(new Database(raw, attach_root));

  // Pages send their own SQL: no schema tricks that corrupt the file, no
  // extension loading, no functions run from a schema the page wrote.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_set_authorizer(raw, authorize, db.get());
  sqlite3_busy_timeout(raw, busy_timeout_ms);
  sqlite3_limit(raw, SQLITE_LIMIT_LENGTH, static_cast<int>(max_value_bytes));
  // No time limit: a long query is legal until its database is closed.
  sqlite3_progress_handler(raw, stop_check_steps, stop_requested, const_cast<std::atomic<bool>*>(&stop));

  // Reading the schema is what tells a database from any other file.
  std::string setup = "PRAGMA foreign_keys = ON; SELECT count(*) FROM sqlite_schema;";
  if (created) setup += "PRAGMA journal_mode = WAL;";
  if (sqlite3_exec(raw, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return fail(db->error_text());
  return db;
}

namespace {

// The statements a script has already compiled, by their exact text, so
// that a script that repeats a statement (a batch of INSERTs, say) compiles
// it once instead of once per row: compiling costs several times what
// running an INSERT does. Identical bytes up to and including the closing
// semicolon are the same statement, whatever follows them; SQLite itself
// recompiles one whose schema changed in between.
class CompiledStatements {
 public:
  // The statement whose text starts at `sql`, if one was kept; `tail` is
  // then set to just past it.
  sqlite3_stmt* find(const char* sql, const char* end, const char*& tail) {
    for (auto& kept : kept_) {
      std::size_t size = kept.text.size();
      if (kept.stmt && static_cast<std::size_t>(end - sql) >= size && std::memcmp(sql, kept.text.data(), size) == 0) {
        tail = sql + size;
        sqlite3_reset(kept.stmt.get());  // its last run already succeeded
        return kept.stmt.get();
      }
    }
    return nullptr;
  }
  // Takes a freshly compiled statement; it is kept if it ended with a
  // semicolon, the one mark that says where a repeat of it would end.
  sqlite3_stmt* keep(Statement stmt, std::string_view text) {
    auto* raw = stmt.get();
    if (text.empty() || text.back() != ';') {
      last_ = std::move(stmt);
      return raw;
    }
    auto& slot = kept_[next_++ % kept_.size()];
    slot = {text, std::move(stmt)};
    return raw;
  }

 private:
  struct Kept {
    std::string_view text;  // inside the query, which outlives this
    Statement stmt;
  };
  // A few, for scripts that alternate statements (a row and its details).
  std::array<Kept, 4> kept_;
  std::size_t next_ = 0;
  Statement last_;
};

}  // namespace

Result<void> Database::run_statements(const std::string& query, const Json& values) {
  return guarded([&]() -> Result<void> {
    std::size_t next = 0;
    const char* p = query.data();
    const char* end = p + query.size();
    CompiledStatements compiled;
    while (p < end) {
      const char* tail = nullptr;
      sqlite3_stmt* stmt = compiled.find(p, end, tail);
      if (!stmt) {
        sqlite3_stmt* raw = nullptr;
        auth_denial_.clear();
        if (prepare(db_, p, end, &raw, &tail) != SQLITE_OK) return fail(error_text());
        if (!raw) {  // only blanks or a comment
          p = tail;
          continue;
        }
        stmt = compiled.keep(Statement(raw), std::string_view(p, tail - p));
      }
      p = tail;
      if (auto bound = bind_values(db_, stmt, values, next); !bound) return bound;
      // Spare values are a mistake in the query; say so before the last
      // statement changes anything.
      if (!has_more_statements(std::string_view(p, end - p)))
        if (auto all = check_all_used(values, next); !all) return all;
      int rc;
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) return fail(error_text());
    }
    return check_all_used(values, next);  // the query ended in blanks or comments
  });
}

Result<std::string> Database::execute(const std::string& query, const Json& values) {
  if (auto checked = check_query_text(query); !checked) return std::unexpected(checked.error());
  auto changes_before = sqlite3_total_changes64(db_);
  // One statement is atomic by itself; several are wrapped in a savepoint so
  // that a failure part-way leaves none of them applied.
  auto first_end = query.find(';');
  bool several = first_end != std::string::npos && has_more_statements(std::string_view(query).substr(first_end));
  if (several) {
    // A semicolon inside a string or a trigger body only costs an extra
    // savepoint; the unit is just as correct.
    if (sqlite3_exec(db_, "SAVEPOINT velmora_execute", nullptr, nullptr, nullptr) != SQLITE_OK)
      return fail(error_text());
    in_unit_ = true;
    auto ran = run_statements(query, values);
    in_unit_ = false;
    if (ran) {
      if (sqlite3_exec(db_, "RELEASE velmora_execute", nullptr, nullptr, nullptr) != SQLITE_OK)
        ran = fail(error_text());  // a deferred foreign key, for instance
    }
    if (!ran) {
      // A statement may already have rolled back the whole transaction
      // (ON CONFLICT ROLLBACK); then the savepoint is gone and so is its work.
      sqlite3_exec(db_, "ROLLBACK TO velmora_execute; RELEASE velmora_execute", nullptr, nullptr, nullptr);
      return std::unexpected(ran.error());
    }
  } else if (auto ran = run_statements(query, values); !ran) {
    return std::unexpected(ran.error());
  }
  std::string out = "[";
  out += std::to_string(sqlite3_total_changes64(db_) - changes_before);
  out += ',';
  append_json_integer(out, sqlite3_last_insert_rowid(db_));
  out += ']';
  return out;
}

Result<std::string> Database::select(const std::string& query, const Json& values, const Pieces& send_early) {
  if (auto checked = check_query_text(query); !checked) return std::unexpected(checked.error());
  return guarded([&]() -> Result<std::string> {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    auth_denial_.clear();
    if (prepare(db_, query.data(), query.data() + query.size(), &raw, &tail) != SQLITE_OK) return fail(error_text());
    if (!raw) return fail("the query holds no statement");
    Statement stmt(raw);
    if (has_more_statements(std::string_view(tail, query.data() + query.size() - tail)))
      return fail("select runs one statement; use execute for several");
    std::size_t used = 0;
    if (auto bound = bind_values(db_, raw, values, used); !bound) return std::unexpected(bound.error());
    if (auto all = check_all_used(values, used); !all) return std::unexpected(all.error());

    // The column names once; each row is an array of values in their order.
    int columns = sqlite3_column_count(raw);
    std::string out = "{\"columns\":[";
    for (int i = 0; i < columns; ++i) {
      if (i) out += ',';
      const char* name = sqlite3_column_name(raw, i);
      append_json_string(out, name ? name : "");
    }
    out += "],\"rows\":[";
    std::size_t sent = 0;
    bool first_row = true;
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
      out += first_row ? "[" : ",[";
      first_row = false;
      for (int i = 0; i < columns; ++i) {
        // A text or blob's JSON is at least as long as its bytes: one that
        // cannot fit is refused before it is written out. (Asking a number
        // for its size would turn it into text.)
        int type = sqlite3_column_type(raw, i);
        if ((type == SQLITE_TEXT || type == SQLITE_BLOB) &&
            sent + out.size() + static_cast<std::size_t>(sqlite3_column_bytes(raw, i)) > max_result_bytes)
          return result_too_large();
        if (i) out += ',';
        append_value(out, raw, i, type);
      }
      out += ']';
      if (sent + out.size() > max_result_bytes) return result_too_large();
      if (send_early && out.size() >= rows_piece_bytes) {
        std::string piece;
        piece.reserve(rows_piece_bytes + rows_piece_bytes / 4);
        piece.swap(out);
        sent += piece.size();
        send_early(std::move(piece));
      }
    }
    if (rc != SQLITE_DONE) return fail(error_text());
    out += "]}";
    return out;
  });
}

}  // namespace velmora::sql
