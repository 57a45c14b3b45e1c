// The SQL plugin against real SQLite files in a temporary configuration
// directory: commands go through the plugin's CommandSet on a stand-in main
// thread and its connection threads exactly as the bridge sends them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "plugins/sql/databases.h"
#include "temp_dir.h"
#include "test_executor.h"

namespace velmora::sql {
namespace {
namespace fs = std::filesystem;

class SqlTest : public ::testing::Test {
 protected:
  SqlTest() : config_(dir_.path() / "config"), databases_(std::make_unique<Databases>(config_)) {
    databases_->add_commands(commands_);
  }

  // A command's answer to come. get() waits for it with a generous
  // deadline, and a call that never settles fails the test by its name
  // instead of hanging it.
  struct Answer {
    std::future<Response> future;
    std::string what;
    Response get() {
      if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not settle within 60 s";
        return {false, "(no answer)"};
      }
      return future.get();
    }
  };
  // Sends a command; its answer comes from the connection's thread.
  Answer send(std::string_view name, Json args) {
    auto promise = std::make_shared<std::promise<Response>>();
    Answer answer{promise->get_future(), std::string(name) + " " + args.dump().substr(0, 200)};
    auto call = std::make_shared<Call>();
    call->args = std::move(args);
    call->reply = Reply([promise](Response r) { promise->set_value(std::move(r)); });
    threads_.post_main([cmd = commands_.find(name), call] { cmd->handler(std::move(*call)); });
    return answer;
  }
  static std::string read_to_end(BodyStream& stream) {
    std::string text;
    char buffer[8192];
    while (std::size_t n = stream.read_waiting(buffer, sizeof buffer)) text.append(buffer, n);
    return text;
  }
  // The answer as the page's bridge script reads it: a result sent while it
  // was read is read to its end, and one that ends with an error fails.
  Response call(std::string_view name, Json args) {
    auto r = send(name, std::move(args)).get();
    if (!r.stream) return r;
    r.body = read_to_end(*r.stream);
    auto table = Json::parse(r.body);
    if (table.contains("error")) return {false, table["error"].get<std::string>(), "text/plain"};
    return r;
  }
  // The result as JSON, failing the test on an error.
  Json ok(std::string_view name, Json args) {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok) << name << " " << args.dump() << ": " << r.body;
    return r.ok ? Json::parse(r.body) : Json();
  }
  std::string error(std::string_view name, Json args) {
    auto r = call(name, args);
    EXPECT_FALSE(r.ok) << name << " " << args.dump() << " succeeded: " << r.body;
    return r.body;
  }
  Json exec(std::string_view query, Json values = Json::array(), std::string db = "sqlite:test.db") {
    return ok("execute", {{"db", db}, {"query", query}, {"values", values}});
  }
  // Rows as the page gets them: the page's own bridge script rebuilds them
  // from the compact form, run here by Node. Each must be a plain object.
  Json page_rows(const std::string& table) {
    fs::path input = dir_.path() / "table.json";
    std::ofstream(input, std::ios::binary) << table;
    std::string source = VELMORA_TEST_SOURCE_DIR;
    std::string command = std::string("'") + VELMORA_TEST_NODE + "' '" + source + "/tests/unit/page_rows.js' '" +
                          source + "/resources/bridge.js' '" + std::string(rows_content_type) + "' < '" +
                          input.string() + "'";
    std::string out;
    FILE* node = popen(command.c_str(), "r");
    if (!node) {
      ADD_FAILURE() << "cannot run " << command;
      return Json();
    }
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, node)) > 0;) out.append(buffer, n);
    EXPECT_EQ(pclose(node), 0) << command;
    auto shapes = Json::parse(out, nullptr, false);
    if (!shapes.is_array()) {
      ADD_FAILURE() << "the page script gave no rows: " << out.substr(0, 200);
      return Json();
    }
    auto rows = Json::array();
    for (const auto& shape : shapes) {
      EXPECT_TRUE(shape[0].get<bool>()) << "a row whose prototype is not Object.prototype: " << shape[1].dump();
      auto row = Json::object();
      for (const auto& property : shape[1]) row[property[0].get<std::string>()] = property[1];
      rows.push_back(std::move(row));
    }
    return rows;
  }
  Json rows(std::string_view query, Json values = Json::array(), std::string db = "sqlite:test.db") {
    auto r = call("select", {{"db", db}, {"query", query}, {"values", values}});
    EXPECT_TRUE(r.ok) << query << ": " << r.body;
    return r.ok ? page_rows(r.body) : Json();
  }
  void load(const std::string& db = "sqlite:test.db") { EXPECT_EQ(ok("load", {{"db", db}}), db); }

  TempDir dir_{"velmora-sql"};
  fs::path config_;
  CommandSet commands_;
  std::unique_ptr<Databases> databases_;
  // Stopped first: what it still runs needs the databases.
  testing_support::TestExecutor threads_{testing_support::Threads::pool};
};

// Counts the naps SQLite's busy handler takes while a connection waits for
// a lock. It watches the system's default file layer and changes nothing:
// every call goes on to it.
class BusyWaits {
 public:
  static BusyWaits& installed() {
    static BusyWaits watch;
    return watch;
  }
  int count() {
    std::lock_guard lock(mutex_);
    return naps_;
  }
  // Waits until there were more naps than `seen`.
  bool wait_for_more_than(int seen) {
    std::unique_lock lock(mutex_);
    return woken_.wait_for(lock, std::chrono::seconds(60), [&] { return naps_ > seen; });
  }

 private:
  BusyWaits() {
    system_ = sqlite3_vfs_find(nullptr);
    watch_ = *system_;
    watch_.zName = "velmora-busy-watch";
    watch_.xSleep = [](sqlite3_vfs*, int microseconds) {
      auto& self = installed();
      {
        std::lock_guard lock(self.mutex_);
        ++self.naps_;
      }
      self.woken_.notify_all();
      return self.system_->xSleep(self.system_, microseconds);
    };
    sqlite3_vfs_register(&watch_, 1);
  }
  sqlite3_vfs* system_ = nullptr;
  sqlite3_vfs watch_{};
  std::mutex mutex_;
  std::condition_variable woken_;
  int naps_ = 0;
};

TEST_F(SqlTest, NewFileIsWalWithForeignKeysAndBusyTimeoutOnEveryConnection) {
  load();
  EXPECT_TRUE(fs::exists(config_ / "test.db"));
  EXPECT_EQ(rows("PRAGMA journal_mode"), Json::parse(R"([{"journal_mode":"wal"}])"));
  EXPECT_EQ(rows("PRAGMA foreign_keys"), Json::parse(R"([{"foreign_keys":1}])"));
  EXPECT_EQ(rows("PRAGMA busy_timeout"), Json::parse(R"([{"timeout":5000}])"));

  // An existing file keeps its journal mode; the per-connection settings
  // apply to it all the same.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((config_ / "old.db").c_str(), &raw), SQLITE_OK);
  sqlite3_exec(raw, "PRAGMA journal_mode=DELETE; CREATE TABLE t(x)", nullptr, nullptr, nullptr);
  sqlite3_close(raw);
  load("sqlite:old.db");
  EXPECT_EQ(rows("PRAGMA journal_mode", {}, "sqlite:old.db")[0]["journal_mode"], "delete");
  EXPECT_EQ(rows("PRAGMA foreign_keys", {}, "sqlite:old.db")[0]["foreign_keys"], 1);
}

TEST_F(SqlTest, ForeignKeysAreEnforced) {
  load();
  exec("CREATE TABLE patient(id INTEGER PRIMARY KEY); CREATE TABLE letter(patient INTEGER REFERENCES patient(id))");
  exec("INSERT INTO patient VALUES (1)");
  exec("INSERT INTO letter VALUES (1)");
  EXPECT_EQ(error("execute", {{"db", "sqlite:test.db"}, {"query", "INSERT INTO letter VALUES (2)"}}),
            "FOREIGN KEY constraint failed");
  EXPECT_EQ(error("execute", {{"db", "sqlite:test.db"}, {"query", "DELETE FROM patient"}}),
            "FOREIGN KEY constraint failed");
}

TEST_F(SqlTest, AWriterWaitsForAnotherConnectionsLockInsteadOfFailing) {
  auto& busy = BusyWaits::installed();
  load();
  exec("CREATE TABLE t(x)");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((config_ / "test.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO t VALUES ('other')", nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Sent while the other connection holds the write lock: without a busy
  // timeout it would fail at once with "database is locked". The lock is
  // let go only once the insert has waited for it.
  const int naps = busy.count();
  auto insert = send("execute", {{"db", "sqlite:test.db"}, {"query", "INSERT INTO t VALUES ('ours')"}});
  ASSERT_TRUE(busy.wait_for_more_than(naps));
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  auto r = insert.get();
  EXPECT_TRUE(r.ok) << r.body;
  EXPECT_EQ(rows("SELECT x FROM t ORDER BY rowid"), Json::parse(R"([{"x":"other"},{"x":"ours"}])"));
}

TEST_F(SqlTest, ValuesAndColumnsRoundTripByType) {
  load();
  exec("CREATE TABLE t(any_value, int_value INTEGER)");
  struct Case {
    const char* what;
    Json bound;
    Json read;
  };
  const Case cases[] = {
      {"null", nullptr, nullptr},
      {"true as 1", true, 1},
      {"false as 0", false, 0},
      {"negative", -42, -42},
      {"largest exact JS integer", 9007199254740991LL, 9007199254740991LL},
      {"smallest exact JS integer", -9007199254740991LL, -9007199254740991LL},
      {"2^53 + 1 as digits", 9007199254740993LL, "9007199254740993"},
      {"-(2^53 + 1) as digits", -9007199254740993LL, "-9007199254740993"},
      {"int64 max", INT64_MAX, "9223372036854775807"},
      {"int64 min", INT64_MIN, "-9223372036854775808"},
      {"float", 0.1, 0.1},
      {"tiny negative float", -2.5e-300, -2.5e-300},
      {"UTF-8 text", "Zoë – ✓ 𝄞", "Zoë – ✓ 𝄞"},
      {"text needing escapes", "q\" b\\ n\n t\t c\x01 </script>", "q\" b\\ n\n t\t c\x01 </script>"},
      // Text is written out in blocks of 64 KiB, eight plain bytes at a time
      // where it can: characters and escapes that straddle a block's edge, and
      // a control character amid plain ones, come back whole.
      {"text across block edges", std::string(65535, 'a') + "𝄞\"" + std::string(65534, 'b') + "\x01é plain\x1f" "text",
       std::string(65535, 'a') + "𝄞\"" + std::string(65534, 'b') + "\x01é plain\x1f" "text"},
      {"digits stay text", "9007199254740993", "9007199254740993"},
      {"array as JSON text", Json::parse(R"([1,"a"])"), R"([1,"a"])"},
      {"object as JSON text", Json::parse(R"({"k":{"n":null}})"), R"({"k":{"n":null}})"},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM t");
    exec("INSERT INTO t(any_value) VALUES (?)", Json::array({c.bound}));
    EXPECT_EQ(rows("SELECT any_value FROM t"), Json::array({{{"any_value", c.read}}})) << c.what;
  }

  // What a page does with an integer beyond 2^53: sends its digits, which an
  // INTEGER column stores as the exact integer, and gets the digits back.
  exec("DELETE FROM t");
  exec("INSERT INTO t(int_value) VALUES (?)", Json::array({"9007199254740993"}));
  EXPECT_EQ(rows("SELECT typeof(int_value) AS type, int_value, int_value - 9007199254740992 AS diff FROM t"),
            Json::parse(R"([{"type":"integer","int_value":"9007199254740993","diff":1}])"));

  // Values a page cannot bind but SQL can make.
  EXPECT_EQ(rows("SELECT X'00ff10' AS blob, X'' AS empty, CAST(X'ff41' AS TEXT) AS bad_utf8, 9e999 AS inf, "
                 "-9e999 AS ninf, 1.5 AS real, 2.0 AS whole"),
            Json::parse(R"([{"blob":[0,255,16],"empty":[],"bad_utf8":"\ufffdA","inf":"Infinity",)"
                        R"("ninf":"-Infinity","real":1.5,"whole":2}])"));
}

TEST_F(SqlTest, RowsAreObjectsInColumnOrder) {
  load();
  exec("CREATE TABLE letter(id INTEGER PRIMARY KEY, \"sender \"\"name\"\"\" TEXT, body TEXT)");
  EXPECT_EQ(exec("INSERT INTO letter(\"sender \"\"name\"\"\", body) VALUES (?, ?), (?, ?)",
                 Json::array({"Dr A", "first", "Dr B", "second"})),
            Json::array({2, 2}));
  auto r = call("select", {{"db", "sqlite:test.db"}, {"query", "SELECT body, id, * FROM letter WHERE id > ?"},
                           {"values", {0}}});
  ASSERT_TRUE(r.ok) << r.body;
  // Column order is the statement's, names are escaped and sent once, and
  // each row is its values in that order.
  EXPECT_EQ(r.content_type, rows_content_type);
  EXPECT_EQ(r.body, R"({"columns":["body","id","id","sender \"name\"","body"],"rows":[)"
                    R"(["first",1,1,"Dr A","first"],["second",2,2,"Dr B","second"]]})");
  EXPECT_EQ(call("select", {{"db", "sqlite:test.db"}, {"query", "SELECT * FROM letter WHERE id > 99"}}).body,
            R"({"columns":["id","sender \"name\"","body"],"rows":[]})");

  // The page rebuilds one object per row as JSON.parse would from objects
  // keyed by column name: of two columns with one name the later wins, and
  // "__proto__" is an own property like any other. Both ways the script
  // builds rows are taken: without a "__proto__" column and with one.
  const struct {
    const char* query;
    Json want;
  } shapes[] = {
      {"SELECT 1 AS a, 2 AS b, 3 AS a UNION ALL SELECT 4, 5, 6", Json::parse(R"([{"a":3,"b":2},{"a":6,"b":5}])")},
      {"SELECT 1 AS a, 2 AS \"__proto__\", 3 AS a, 4 AS \"1\", 5 AS \"\"",
       Json::parse(R"([{"a":3,"__proto__":2,"1":4,"":5}])")},
      {"SELECT 1 AS \"__proto__\", 2 AS \"__proto__\"", Json::parse(R"([{"__proto__":2}])")},
  };
  for (const auto& c : shapes) EXPECT_EQ(rows(c.query), c.want) << c.query;
  EXPECT_EQ(call("execute", {{"db", "sqlite:test.db"}, {"query", "DELETE FROM letter WHERE id > 99"}}).content_type,
            "application/json");
}

TEST_F(SqlTest, ErrorsAreSqlitesOwnMessagesAndBadArgumentsAreNamed) {
  load();
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)");
  exec("INSERT INTO t(name) VALUES ('a')");
  const std::pair<Json, std::string> cases[] = {
      {{{"query", "SELECT * FROM x"}}, "no such table: x"},
      {{{"query", "INSERT INTO t(name) VALUES ('a')"}}, "UNIQUE constraint failed: t.name"},
      {{{"query", "INSERT INTO t(name) VALUES (NULL)"}}, "NOT NULL constraint failed: t.name"},
      {{{"query", "SELEKT 1"}}, "near \"SELEKT\": syntax error"},
      {{{"query", "INSERT INTO t(name) VALUES (?)"}},
       "not enough values: the query has more parameters than the 0 values given"},
      {{{"query", "INSERT INTO t(name) VALUES (?)"}, {"values", {"b", "c"}}},
       "too many values: the query has 1 parameters, 2 values were given"},
      {{{"query", "INSERT INTO t(id, name) VALUES (?, 'x')"}, {"values", {18446744073709551615ULL}}},
       "value 0 is outside the 64-bit integer range: 18446744073709551615"},
      {{{"query", "SELECT 1"}, {"values", "a"}}, "invalid args for command: values must be an array"},
      {{{"values", Json::array()}}, "invalid args for command: missing required key query"},
  };
  for (auto [args, message] : cases) {
    args["db"] = "sqlite:test.db";
    EXPECT_EQ(error("execute", args), message) << args.dump();
  }
  EXPECT_EQ(error("select", {{"db", "sqlite:test.db"}, {"query", "SELECT 1; SELECT 2"}}),
            "select runs one statement; use execute for several");
  EXPECT_EQ(error("select", {{"db", "sqlite:nope.db"}, {"query", "SELECT 1"}}), "database sqlite:nope.db is not loaded");
  EXPECT_EQ(error("select", {{"db", "test.db"}, {"query", "SELECT 1"}}),
            "database test.db is not loaded (a database is named with its \"sqlite:\" prefix, as in \"sqlite:test.db\")");
  EXPECT_EQ(rows("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":1}])"));
}

TEST_F(SqlTest, AFailedMultiStatementExecuteLeavesNothingApplied) {
  load();
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT UNIQUE)");
  // Values are taken in order across the statements.
  EXPECT_EQ(exec("INSERT INTO t(v) VALUES (?); INSERT INTO t(v) VALUES (?), (?); -- done",
                 Json::array({"a", "b", "c"})),
            Json::array({3, 3}));
  EXPECT_EQ(error("execute", {{"db", "sqlite:test.db"},
                              {"query", "INSERT INTO t(v) VALUES ('d'); UPDATE t SET v = 'z'; INSERT INTO t(v) VALUES ('a')"}}),
            "UNIQUE constraint failed: t.v");
  EXPECT_EQ(error("execute", {{"db", "sqlite:test.db"},
                              {"query", "INSERT INTO t(v) VALUES ('e'); INSERT INTO t(v) VALUES (?)"},
                              {"values", {"f", "g"}}}),
            "too many values: the query has 1 parameters, 2 values were given");
  // Transaction control inside a unit would let part of it commit.
  EXPECT_EQ(error("execute", {{"db", "sqlite:test.db"},
                              {"query", "INSERT INTO t(v) VALUES ('h'); COMMIT; INSERT INTO t(v) VALUES ('a')"}}),
            "a query of several statements runs as one transaction and cannot contain BEGIN, COMMIT, ROLLBACK, "
            "SAVEPOINT or RELEASE; send those as queries of their own");
  EXPECT_EQ(rows("SELECT group_concat(v) AS v FROM t"), Json::parse(R"([{"v":"a,b,c"}])"));

  // Inside the page's own transaction a failed unit undoes only itself.
  exec("BEGIN");
  exec("INSERT INTO t(v) VALUES ('p')");
  error("execute", {{"db", "sqlite:test.db"}, {"query", "INSERT INTO t(v) VALUES ('q'); INSERT INTO t(v) VALUES ('a')"}});
  exec("COMMIT");
  EXPECT_EQ(rows("SELECT group_concat(v) AS v FROM t"), Json::parse(R"([{"v":"a,b,c,p"}])"));
}

TEST_F(SqlTest, StatementsRunInTheOrderThePageSentThem) {
  load();
  exec("CREATE TABLE t(n INTEGER)");
  std::vector<Answer> pending;
  for (int i = 0; i < 300; ++i)
    pending.push_back(send("execute", {{"db", "sqlite:test.db"}, {"query", "INSERT INTO t VALUES (?)"}, {"values", {i}}}));
  auto all = send("select", {{"db", "sqlite:test.db"}, {"query", "SELECT group_concat(n) AS ns, count(*) AS c FROM t"}});
  std::string expected;
  for (int i = 0; i < 300; ++i) expected += (i ? "," : "") + std::to_string(i);
  auto r = all.get();
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(page_rows(r.body), Json::array({{{"ns", expected}, {"c", 300}}}));
  for (auto& p : pending) EXPECT_TRUE(p.get().ok);
}

TEST_F(SqlTest, NamesThatLeaveTheConfigurationDirectoryAreRefused) {
  fs::create_directories(config_);
  fs::create_directory_symlink(dir_.path(), config_ / "link");
  const std::pair<const char*, const char*> refused[] = {
      {"sqlite:/etc/passwd", "database name leaves the configuration directory: sqlite:/etc/passwd"},
      {"sqlite:../escape.db", "database name leaves the configuration directory: sqlite:../escape.db"},
      {"sqlite:a/../../escape.db", "database name leaves the configuration directory: sqlite:a/../../escape.db"},
      {"sqlite:link/escape.db", "database name leaves the configuration directory: sqlite:link/escape.db"},
      {"sqlite:", "invalid database name: sqlite:"},
      {"postgres://host/db", "unsupported database: postgres://host/db (expected sqlite:NAME)"},
  };
  for (auto [name, message] : refused) EXPECT_EQ(error("load", {{"db", name}}), message);
  EXPECT_FALSE(fs::exists(dir_.path() / "escape.db"));

  // Inside the directory, sub-folders are made as needed.
  load("sqlite:archive/2024/letters.db");
  EXPECT_TRUE(fs::exists(config_ / "archive/2024/letters.db"));
  load("sqlite:./dotted.db");
  EXPECT_TRUE(fs::exists(config_ / "dotted.db"));

  // ":memory:" is a database of its own, under its name, with no file.
  load("sqlite::memory:");
  exec("CREATE TABLE m(x); INSERT INTO m VALUES (7)", Json::array(), "sqlite::memory:");
  EXPECT_EQ(rows("SELECT x FROM m", {}, "sqlite::memory:"), Json::parse(R"([{"x":7}])"));
  EXPECT_FALSE(fs::exists(config_ / ":memory:"));
}

TEST_F(SqlTest, AFileThatIsNoDatabaseFailsToOpenAndCanBeRetried) {
  fs::create_directories(config_);
  std::ofstream(config_ / "letters.db") << "this is not a database, just some text long enough to have a header";
  auto opened = databases_->open_now("sqlite:letters.db");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "file is not a database");
  EXPECT_EQ(error("select", {{"db", "sqlite:letters.db"}, {"query", "SELECT 1"}}),
            "database sqlite:letters.db is not loaded");

  EXPECT_EQ(error("load", {{"db", "sqlite:letters.db"}}), "file is not a database");
  fs::remove(config_ / "letters.db");
  load("sqlite:letters.db");
  EXPECT_EQ(rows("SELECT 1 AS one", {}, "sqlite:letters.db"), Json::parse(R"([{"one":1}])"));
}

TEST_F(SqlTest, PageSqlCannotReachBeyondTheDatabase) {
  load();
  fs::path outside = dir_.path() / "outside.db";
  fs::path inside = config_ / "other.db";
  const std::string attach_refused =
      "ATTACH is limited to ':memory:' and database files given by absolute path inside the application's "
      "configuration directory";
  const struct {
    std::string query;
    Json values;
    std::string message;
  } refused[] = {
      {"SELECT load_extension('/usr/lib/x86_64-linux-gnu/libsqlite3.so.0')", {}, "not authorized"},
      {"ATTACH '" + outside.string() + "' AS o", {}, attach_refused},
      {"ATTACH 'other.db' AS o", {}, attach_refused},
      {"ATTACH 'file:" + inside.string() + "' AS o", {}, attach_refused},
      {"ATTACH ? AS o", {inside.string()}, attach_refused},
      {"VACUUM INTO '" + outside.string() + "'", {}, attach_refused},
      // Defensive mode: no writing the schema table by hand.
      {"PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = 'x'", {}, "table sqlite_master may not be modified"},
      // Nor turning the hardening off, or sending SQLite's files elsewhere.
      {"PRAGMA trusted_schema = ON", {}, "not authorized"},
      {"PRAGMA main.Trusted_Schema = 1", {}, "not authorized"},
      {"PRAGMA temp_store_directory = '" + dir_.path().string() + "'", {}, "not authorized"},
      {"PRAGMA temp_store_directory", {}, "not authorized"},
      {"PRAGMA data_store_directory = '" + dir_.path().string() + "'", {}, "not authorized"},
  };
  for (const auto& [query, values, message] : refused)
    EXPECT_EQ(error("execute", {{"db", "sqlite:test.db"}, {"query", query}, {"values", values}}), message) << query;
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_EQ(rows("PRAGMA trusted_schema"), Json::parse(R"([{"trusted_schema":0}])"));

  exec("ATTACH '" + inside.string() + "' AS other");
  exec("CREATE TABLE other.t(x)");
  exec("DETACH other");
  exec("ATTACH ':memory:' AS scratch");
  EXPECT_TRUE(fs::exists(inside));
}

TEST_F(SqlTest, CloseOneOrAll) {
  load("sqlite:a.db");
  load("sqlite:b.db");
  load("sqlite:c.db");
  EXPECT_EQ(ok("close", {{"db", "sqlite:a.db"}}), true);
  EXPECT_EQ(error("select", {{"db", "sqlite:a.db"}, {"query", "SELECT 1"}}), "database sqlite:a.db is not loaded");
  EXPECT_EQ(rows("SELECT 2 AS two", {}, "sqlite:b.db"), Json::parse(R"([{"two":2}])"));
  EXPECT_EQ(error("close", {{"db", "sqlite:a.db"}}), "database sqlite:a.db is not loaded");

  // Work queued before a close still runs; the close answers after it.
  exec("CREATE TABLE t(x)", Json::array(), "sqlite:b.db");
  auto insert = send("execute", {{"db", "sqlite:b.db"}, {"query", "INSERT INTO t VALUES (1)"}});
  EXPECT_EQ(ok("close", Json::object()), true);
  EXPECT_TRUE(insert.get().ok);
  EXPECT_EQ(error("select", {{"db", "sqlite:c.db"}, {"query", "SELECT 1"}}), "database sqlite:c.db is not loaded");
  EXPECT_EQ(ok("close", Json::object()), true);

  // Reloading finds the data, and a closed WAL database leaves no -wal file.
  EXPECT_FALSE(fs::exists(config_ / "b.db-wal"));
  load("sqlite:b.db");
  EXPECT_EQ(rows("SELECT x FROM t", {}, "sqlite:b.db"), Json::parse(R"([{"x":1}])"));
}

// A script compiles a repeated statement once and runs it again; each run
// must still see the values in order and the schema as it is by then, and
// a text that merely starts like a compiled statement is its own statement.
TEST_F(SqlTest, ARepeatedStatementRunsAsIfCompiledAfresh) {
  load();
  const std::string insert_a = "INSERT INTO a(x) VALUES (?);";
  struct Case {
    std::string script;
    Json values;
    Json want;  // the rows of a, or the error text
  };
  const Case cases[] = {
      // Alternating statements, values taken in order across them.
      {insert_a + "INSERT INTO b VALUES (?, ?);" + insert_a + "INSERT INTO b VALUES (?, ?);" + insert_a,
       {1, "b1", "b2", 2, "b3", "b4", 3}, Json::parse(R"([{"x":1,"y":null},{"x":2,"y":null},{"x":3,"y":null}])")},
      // The table is replaced between two runs of the same text.
      {insert_a + "DROP TABLE a; CREATE TABLE a(x, y DEFAULT 'new');" + insert_a, {1, 2},
       Json::parse(R"([{"x":2,"y":"new"}])")},
      // A longer statement that starts like a compiled one.
      {"INSERT INTO a(x) VALUES (1);INSERT INTO a(x) VALUES (1);INSERT INTO a(x) VALUES (1), (2);", Json::array(),
       Json::parse(R"([{"x":1,"y":null},{"x":1,"y":null},{"x":1,"y":null},{"x":2,"y":null}])")},
      // The repeat no longer compiles: the same error as a fresh compile,
      // and the unit is undone whole.
      {insert_a + "ALTER TABLE a RENAME TO gone;" + insert_a, {1, 2}, "no such table: a"},
      {"CREATE TABLE c(z);CREATE TABLE c(z);", Json::array(), "table c already exists"},
      {insert_a + insert_a, {1}, "not enough values: the query has more parameters than the 1 values given"},
  };
  for (const auto& c : cases) {
    exec("DROP TABLE IF EXISTS a; DROP TABLE IF EXISTS b; CREATE TABLE a(x, y); CREATE TABLE b(p, q)");
    auto r = call("execute", {{"db", "sqlite:test.db"}, {"query", c.script}, {"values", c.values}});
    if (c.want.is_string()) {
      EXPECT_FALSE(r.ok) << c.script;
      EXPECT_EQ(r.body, c.want) << c.script;
      EXPECT_EQ(rows("SELECT count(*) AS n FROM a"), Json::parse(R"([{"n":0}])")) << c.script;
    } else {
      EXPECT_TRUE(r.ok) << c.script << ": " << r.body;
      EXPECT_EQ(rows("SELECT * FROM a"), c.want) << c.script;
    }
  }
}

// Counts up for ever: it ends only when it is stopped.
constexpr std::string_view endless_rows = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) ";

TEST_F(SqlTest, TheStatementLoopReadsAQueryOnceAndUndoesAFailedUnitWhole) {
  load();
  exec("CREATE TABLE t(v INTEGER UNIQUE)");
  // SQLite reads only up to a NUL; the rest would be silently dropped, and
  // the loop once never got past it. The connection answers afterwards.
  for (const char* command : {"execute", "select"})
    for (std::string query : {std::string("SELECT 1;\0", 10), std::string("INSERT INTO t VALUES (1)\0; DROP TABLE t", 39)})
      EXPECT_EQ(error(command, {{"db", "sqlite:test.db"}, {"query", query}}), "the query contains a NUL character");
  EXPECT_EQ(rows("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":0}])"));

  auto script = [](int duplicate_at) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "INSERT INTO t VALUES (" + std::to_string(i == duplicate_at ? 0 : i) + ");\n";
    return text;
  };
  EXPECT_EQ(exec(script(-1)), Json::array({20000, 20000}));
  exec("DELETE FROM t");
  EXPECT_EQ(error("execute", {{"db", "sqlite:test.db"}, {"query", script(10000)}}), "UNIQUE constraint failed: t.v");
  EXPECT_EQ(rows("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":0}])"));
}

TEST_F(SqlTest, ClosingADatabaseStopsItsRunningStatement) {
  load();
  exec("CREATE TABLE t(x)");
  auto endless = send("execute", {{"db", "sqlite:test.db"}, {"query", std::string(endless_rows) + "SELECT x FROM c"}});
  // Queued behind it: a short statement still runs before the file closes.
  auto insert = send("execute", {{"db", "sqlite:test.db"}, {"query", "INSERT INTO t VALUES (1)"}});
  EXPECT_EQ(ok("close", {{"db", "sqlite:test.db"}}), true);
  auto stopped = endless.get();
  EXPECT_FALSE(stopped.ok);
  EXPECT_EQ(stopped.body, "interrupted");
  EXPECT_TRUE(insert.get().ok);

  load();
  EXPECT_EQ(rows("SELECT x FROM t"), Json::parse(R"([{"x":1}])"));
}

// SQLite looks at the stop only between the steps of a statement's program,
// and one step (a single function call) may run for seconds: closing gives
// such a statement up after a moment, answers it and what was queued behind
// it with "interrupted", and commits nothing of it.
TEST_F(SqlTest, ClosingGivesUpAStatementBusyInsideOneStep) {
  load();
  exec("CREATE TABLE t(x)");
  // A width past the length limit leaves printf nothing to write to, and it
  // then goes through the precision's 600 million characters one by one:
  // seconds inside one call, without memory or calls a sanitizer slows.
  auto stuck = send("execute", {{"db", "sqlite:test.db"},
                                {"query", "INSERT INTO t VALUES (printf('%999999999c%.*c', 'a', 600000000, 'b'))"}});
  auto queued = send("execute", {{"db", "sqlite:test.db"}, {"query", "INSERT INTO t VALUES (2)"}});
  EXPECT_EQ(ok("close", {{"db", "sqlite:test.db"}}), true);
  EXPECT_EQ(stuck.get().body, "interrupted");
  EXPECT_EQ(queued.get().body, "interrupted");

  // Once the step has ended (the databases are gone), the file holds none of it.
  threads_.on_main([&] { databases_.reset(); });
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((config_ / "test.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* count = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &count, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(count, 0), 0);
  sqlite3_finalize(count);
  sqlite3_close(db);
}

TEST_F(SqlTest, QuittingStopsEveryStatementWithoutWaitingForLocks) {
  load();
  load("sqlite::memory:");
  exec("CREATE TABLE t(x)");
  // A second name for the same file holds the write lock, so an insert on
  // the first waits for it (up to the busy timeout).
  load("sqlite:./test.db");
  exec("BEGIN IMMEDIATE", Json::array(), "sqlite:./test.db");
  auto waiting = send("execute", {{"db", "sqlite:test.db"}, {"query", "INSERT INTO t VALUES (1)"}});
  auto endless = send("execute", {{"db", "sqlite::memory:"}, {"query", std::string(endless_rows) + "SELECT x FROM c"}});
  auto endless_select =
      send("select", {{"db", "sqlite::memory:"}, {"query", std::string(endless_rows) + "SELECT count(*) FROM c"}});

  threads_.on_main([&] { databases_.reset(); });  // what quitting does, on the main thread after the calls
  EXPECT_EQ(endless.get().body, "interrupted");
  EXPECT_EQ(endless_select.get().body, "interrupted");
  // The lock holder closed at the same time, so the insert got the lock.
  auto inserted = waiting.get();
  EXPECT_TRUE(inserted.ok) << inserted.body;
}

TEST_F(SqlTest, ALargeResultIsSentWhileItIsReadAndALateFailureEndsItWithTheError) {
  load();
  // 3,000 rows of about 1 KiB: several pieces and a rest.
  exec("CREATE TABLE letter(id INTEGER PRIMARY KEY, body TEXT)");
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
       "INSERT INTO letter SELECT i, printf('%.*c', 1000, 'x') || 'Zoë \"' || i || '\"' FROM n");
  const std::string db = "sqlite:test.db";
  auto whole = send("select", {{"db", db}, {"query", "SELECT * FROM letter"}}).get();
  ASSERT_TRUE(whole.ok && whole.stream) << whole.body;
  EXPECT_EQ(whole.content_type, rows_content_type);
  auto table = Json::parse(read_to_end(*whole.stream));
  EXPECT_EQ(table.at("columns"), Json::parse(R"(["id","body"])"));
  ASSERT_EQ(table.at("rows").size(), 3000u);
  for (std::size_t i : {0, 1023, 1024, 2999})
    EXPECT_EQ(table["rows"][i], Json::array({i + 1, std::string(1000, 'x') + "Zoë \"" + std::to_string(i + 1) + "\""}));

  // json() fails on the row it meets bad text in. Past the first piece the
  // rows end there, with the error beside them; on the first row it is a
  // plain refusal, as for a small result.
  const std::string failing = "SELECT id, CASE WHEN id = ? THEN json('not json') ELSE body END AS body FROM letter";
  auto late = send("select", {{"db", db}, {"query", failing}, {"values", {2500}}}).get();
  ASSERT_TRUE(late.ok && late.stream);
  auto ended = Json::parse(read_to_end(*late.stream));
  EXPECT_EQ(ended.at("error"), "malformed JSON");
  EXPECT_GT(ended.at("rows").size(), 0u);
  EXPECT_LT(ended.at("rows").size(), 2500u);
  auto early = send("select", {{"db", db}, {"query", failing}, {"values", {1}}}).get();
  EXPECT_FALSE(early.ok || early.stream);
  EXPECT_EQ(early.body, "malformed JSON");
  // A small result is one answer, as before.
  EXPECT_FALSE(send("select", {{"db", db}, {"query", "SELECT * FROM letter LIMIT 10"}}).get().stream);
}

TEST_F(SqlTest, ASelectResultHasASizeLimit) {
  load("sqlite::memory:");
  // Rows of 1 MiB each, without end: the select fails once its text passes
  // the limit instead of growing until memory runs out.
  auto r = error("select", {{"db", "sqlite::memory:"},
                            {"query", std::string(endless_rows) + "SELECT x, printf('%.*c', 1048576, 'a') AS pad FROM c"}});
  EXPECT_EQ(r, "the result is larger than 256 MiB of JSON text; select fewer rows or columns at a time (LIMIT and OFFSET)");
  // One value too large to fit is refused before it is written out.
  r = error("select", {{"db", "sqlite::memory:"}, {"query", "SELECT zeroblob(268435456) AS b"}});
  EXPECT_EQ(r, "the result is larger than 256 MiB of JSON text; select fewer rows or columns at a time (LIMIT and OFFSET)");
  // No text or blob is larger than that, in a result or inside SQL: one
  // function call cannot build gigabytes.
  for (auto query : {"SELECT zeroblob(268435457) AS b", "SELECT length(randomblob(268435457)) AS n",
                     "SELECT length(zeroblob(268435456) || 'a') AS n"})
    EXPECT_EQ(error("select", {{"db", "sqlite::memory:"}, {"query", query}}), "string or blob too big") << query;
  EXPECT_EQ(rows("SELECT length(printf('%.*c', 1048576, 'a')) AS n", {}, "sqlite::memory:"),
            Json::parse(R"([{"n":1048576}])"));
}

}  // namespace
}  // namespace velmora::sql
