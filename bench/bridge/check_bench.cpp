// In-process cost of the permission check, of a whole bridge call (decode,
// check, dispatch, reply) against the real compiled-in table, and of
// parsing arguments: the bridge's parser against nlohmann's own.
#include <benchmark/benchmark.h>

#include <optional>

#include "bridge/bridge.h"

namespace velmora {
namespace {

// Built once on first use and shared by every benchmark, so building the context and its
// permission table stays outside the timed loops.
const AppContext& context() {
  static const AppContext ctx = std::move(*build_app_context(AssetTable{}));
  return ctx;
}

void find_grants_local(benchmark::State& state) {
  const auto& table = context().access_control.table;
  // The two lookups differ only in the caller: this one is constructed with true and no URL, the
  // next with false and a loopback URL, which that benchmark's name marks as the refused path.
  CallerClass local{true, {}};
  for (auto _ : state) benchmark::DoNotOptimize(find_grants(table, "plugin:sql|select", "main", "main", local));
}
BENCHMARK(find_grants_local);

void find_grants_refused(benchmark::State& state) {
  const auto& table = context().access_control.table;
  CallerClass remote{false, *Url::parse("http://127.0.0.1:1/")};
  for (auto _ : state) benchmark::DoNotOptimize(find_grants(table, "plugin:sql|select", "main", "main", remote));
}
BENCHMARK(find_grants_refused);

// Runs each posted function at once on the calling thread, so work the bridge posts through it,
// and a reply given from that work, completes inside the call to handle.
class Inline final : public Executor {
 public:
  void post_main(std::function<void()> fn) override { fn(); }
  void post_worker(std::function<void()> fn) override { fn(); }
};

void whole_call(benchmark::State& state) {
  Inline executor;
  const auto& ctx = context();
  // The last argument "key" is the value the request below sends in its invoke-key header.
  Bridge bridge(ctx.access_control.table, *ctx.config.build.frontend_origin, {"velmora"}, executor,
                [](const std::string&, std::string) {}, "key");
  CommandSet app;
  app.add_sync("version", RunOn::main, [&](Call&) -> Result<Json> { return ctx.config.version; });
  bridge.add_family("app", std::move(app));
  RawRequest proto;
  proto.method = "POST";
  // Percent-decoded, the path reads plugin:app|version (%3A is ':', %7C is '|'), naming the
  // command registered above in the family "app".
  proto.uri = "velmora-ipc://localhost/plugin%3Aapp%7Cversion";
  proto.headers = {{"velmora-invoke-key", "key"}, {"velmora-callback", "1"}, {"velmora-error", "2"},
                   {"origin", ctx.config.build.frontend_origin->origin()}, {"content-type", "application/json"}};
  proto.body = {'{', '}'};
  proto.window_label = proto.webview_label = "main";
  for (auto _ : state) {
    // Fresh each iteration, so DoNotOptimize sees only this round's reply.
    std::optional<Response> got;
    bridge.handle(proto, Reply([&](Response r) { got = std::move(r); }));
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(whole_call);

// Arguments as pages send them: one long text value (1 MB of escaped JSON),
// or the 40,000 values of a 10,000-row insert.
std::string arguments(bool long_text) {
  Json values = Json::array();
  if (long_text) {
    std::string one = R"({"patient":"Zoë Ärztin","pages":3,"body":"Dear colleague,\nthank you ✓ "})";
    std::string text;
    while (text.size() < (1 << 20)) text += one;
    values.push_back(text);
  } else {
    // Four values per row, so 10,000 rows make the 40,000 values; insert with a braced list
    // appends them one by one, not as a nested array.
    for (int i = 0; i < 10000; ++i) values.insert(values.end(), {i * 7919, i * 0.37, "letter-" + std::to_string(i), nullptr});
  }
  return Json{{"db", "sqlite:bench.db"}, {"query", "INSERT ..."}, {"values", values}}.dump();
}

void parse_reference(benchmark::State& state) {
  // range(0) picks the input: Arg(1) the 1 MB text, Arg(0) the insert values; counting the dumped
  // text's length per iteration gives a throughput directly comparable with parse_bridge.
  auto text = arguments(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(text));
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(parse_reference)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void parse_bridge(benchmark::State& state) {
  auto text = arguments(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(parse_json(text));
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(parse_bridge)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
