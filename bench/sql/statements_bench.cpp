// A multi-statement execute: time per statement should not depend on how
// many statements the query holds (1,000 against 20,000), and the page's
// batched insert (10,000 INSERTs with 40,000 bound values) on the native
// side alone, against the same rows in one transaction of a prepared
// statement, as better-sqlite3 runs them.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>

#include "plugins/sql/database.h"

namespace {

using velmora::Json;
using velmora::sql::Database;

std::unique_ptr<Database> open_memory(benchmark::State& state, const std::string& setup) {
  static std::atomic<bool> never_stop{false};
  auto db = Database::open({}, "/nonexistent", never_stop);
  if (!db || !(*db)->execute(setup, Json::array())) {
    state.SkipWithError("cannot set up the database");
    return nullptr;
  }
  return std::move(*db);
}

void per_statement(benchmark::State& state) {
  // Reported as the time of one statement.
  state.counters["per_statement"] = benchmark::Counter(
      static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void execute_statements(benchmark::State& state) {
  auto db = open_memory(state, "CREATE TABLE t(x INTEGER); INSERT INTO t VALUES (0)");
  if (!db) return;
  std::string query;
  for (auto i = 0; i < state.range(0); ++i) query += "UPDATE t SET x = x + 1;\n";
  const auto values = Json::array();
  for (auto _ : state) {
    auto result = db->execute(query, values);
    if (!result) state.SkipWithError(result.error().message.c_str());
    benchmark::DoNotOptimize(result);
  }
  per_statement(state);
}
BENCHMARK(execute_statements)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The rows the page inserts: an integer, a real, a 16-character text, null.
Json insert_values(std::int64_t rows) {
  auto values = Json::array();
  for (std::int64_t i = 0; i < rows; ++i) {
    std::string label = std::to_string(i);
    values.push_back(i * 7919);
    values.push_back(static_cast<double>(i) * 0.37);
    values.push_back("letter-" + std::string(9 - std::min<std::size_t>(9, label.size()), '0') + label);
    values.push_back(nullptr);
  }
  return values;
}

constexpr const char* insert_table = "CREATE TABLE ins(a INTEGER, b REAL, c TEXT, d)";

void execute_inserts(benchmark::State& state) {
  auto db = open_memory(state, insert_table);
  if (!db) return;
  std::string query;
  for (auto i = 0; i < state.range(0); ++i) query += "INSERT INTO ins VALUES (?, ?, ?, ?);";
  const auto values = insert_values(state.range(0));
  for (auto _ : state) {
    auto result = db->execute(query, values);
    if (!result) state.SkipWithError(result.error().message.c_str());
    state.PauseTiming();
    (void)db->execute("DELETE FROM ins", Json::array());
    state.ResumeTiming();
  }
  per_statement(state);
}
BENCHMARK(execute_inserts)->Arg(10000)->Unit(benchmark::kMillisecond);

// The floor: one prepared statement, reset and bound per row, in one
// transaction.
void prepared_inserts(benchmark::State& state) {
  auto db = open_memory(state, insert_table);
  if (!db) return;
  const auto values = insert_values(state.range(0));
  sqlite3* h = db->handle();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v3(h, "INSERT INTO ins VALUES (?, ?, ?, ?)", -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  for (auto _ : state) {
    sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
    for (std::size_t i = 0; i < values.size(); i += 4) {
      sqlite3_bind_int64(stmt, 1, values[i].get<std::int64_t>());
      sqlite3_bind_double(stmt, 2, values[i + 1].get<double>());
      const auto& text = values[i + 2].get_ref<const std::string&>();
      sqlite3_bind_text64(stmt, 3, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
      sqlite3_bind_null(stmt, 4);
      sqlite3_step(stmt);
      sqlite3_reset(stmt);
    }
    sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
    state.PauseTiming();
    sqlite3_exec(h, "DELETE FROM ins", nullptr, nullptr, nullptr);
    state.ResumeTiming();
  }
  sqlite3_finalize(stmt);
  per_statement(state);
}
BENCHMARK(prepared_inserts)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
