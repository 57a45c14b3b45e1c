// A multi-statement execute: time per statement should not depend on how
// many statements the query holds (1,000 against 20,000).
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>

#include "plugins/sql/database.h"

namespace {

void execute_statements(benchmark::State& state) {
  std::atomic<bool> never_stop{false};
  auto db = velmora::sql::Database::open({}, "/nonexistent", never_stop);
  if (!db || !(*db)->execute("CREATE TABLE t(x INTEGER); INSERT INTO t VALUES (0)", velmora::Json::array())) {
    state.SkipWithError("cannot set up the database");
    return;
  }
  std::string query;
  for (auto i = 0; i < state.range(0); ++i) query += "UPDATE t SET x = x + 1;\n";
  const auto values = velmora::Json::array();
  for (auto _ : state) {
    auto result = (*db)->execute(query, values);
    if (!result) state.SkipWithError(result.error().message.c_str());
    benchmark::DoNotOptimize(result);
  }
  // Reported as the time of one statement.
  state.counters["per_statement"] = benchmark::Counter(
      static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(execute_statements)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
