// Bytes per second of JSON string literals written from letter-sized text
// (accented letters, quotes, line breaks) and from plain ASCII: the program's
// encoder against nlohmann's serializer, the reference it must match.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/json_writer.h"

namespace {

std::vector<std::string> texts(bool letters) {
  const char* const phrases[] = {"Sehr geehrte Frau Dr. Müller,\n\n", "wir berichten über Zoë Ångström, geb. 12.03.1958, ",
                                 "die sich mit \"anhaltendem Druckgefühl\" vorstellte. ",
                                 "Die Blutwerte (Hb 13,2 g/dl) waren unauffällig.\n", "l'évolution est favorable. ",
                                 "Kontrolle in 3 Monaten, \\ Medikation unverändert.\n"};
  std::vector<std::string> out;
  unsigned pick = 1;
  for (int i = 0; i < 2000; ++i) {
    std::string body;
    while (body.size() < 400) {
      body += letters ? phrases[pick % std::size(phrases)] : "plain ascii text of a letter, ";
      pick = pick * 1103515245U + 12345U;
    }
    out.push_back(std::move(body));
  }
  return out;
}

template <class Encode>
void run(benchmark::State& state, Encode encode) {
  const auto all = texts(state.range(0) == 1);
  std::size_t bytes = 0;
  for (const auto& t : all) bytes += t.size();
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (const auto& t : all) encode(out, t);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void encoder(benchmark::State& state) {
  run(state, [](std::string& out, const std::string& t) { velmora::append_json_string(out, t); });
}
void reference(benchmark::State& state) {
  run(state, [](std::string& out, const std::string& t) {
    out += velmora::Json(t).dump(-1, ' ', false, velmora::Json::error_handler_t::replace);
  });
}

// Argument 1: letter text; 0: plain ASCII.
BENCHMARK(encoder)->Arg(1)->Arg(0);
BENCHMARK(reference)->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
