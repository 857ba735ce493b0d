// Parsing, writing and record reading of a configuration-sized document (a few hundred macros).
// Goal: none set; the figures are read against each other.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kestrival/base/json.hpp"

namespace {

using namespace kestrival;

std::string make_document(int macros) {
  std::string text = "{\"version\": 3, \"ratio\": 0.25, \"macros\": [";
  for (int i = 0; i < macros; ++i) {
    if (i > 0) text += ",";
    text += "{\"id\": \"builtin-" + std::to_string(i) +
            "\", \"name\": \"截图 screenshot\", \"enabled\": true, \"triggers\": [\"截图\", "
            "\"截个图\", \"screen shot\"], \"steps\": [{\"type\": \"key_combo\", \"modifiers\": "
            "[\"cmd\", \"shift\"], \"key\": \"4\"}, {\"type\": \"delay\", \"ms\": 50}, "
            "{\"type\": \"type_text\", \"text\": \"line\\nbreak \\u00e9\"}]}";
  }
  return text + "]}";
}

struct Macro {
  std::string id;
  std::string name;
  bool enabled = false;
  std::vector<std::string> triggers;
  std::vector<json::Value> steps;
};

json::Status read_json(json::Input in, Macro& out) {
  return json::ObjectReader(in, "struct VoiceMacro")
      .required("id", out.id)
      .required("name", out.name)
      .required("enabled", out.enabled)
      .required("triggers", out.triggers)
      .required("steps", out.steps)
      .finish();
}

struct Document {
  std::uint32_t version = 0;
  double ratio = 0;
  std::vector<Macro> macros;
};

json::Status read_json(json::Input in, Document& out) {
  return json::ObjectReader(in, "struct Document")
      .required("version", out.version)
      .required("ratio", out.ratio)
      .required("macros", out.macros)
      .finish();
}

void BM_Parse(benchmark::State& state) {
  const std::string text = make_document(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse)->Arg(10)->Arg(500);

void BM_WriteCompact(benchmark::State& state) {
  const std::string text = make_document(static_cast<int>(state.range(0)));
  const json::Value value = *json::parse(text);
  for (auto _ : state)
    benchmark::DoNotOptimize(json::to_string(value));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WriteCompact)->Arg(500);

void BM_WritePrettySorted(benchmark::State& state) {
  const json::Value value = *json::parse(make_document(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    benchmark::DoNotOptimize(json::to_string(value, {json::Layout::Pretty, true}));
  }
}
BENCHMARK(BM_WritePrettySorted)->Arg(500);

void BM_ReadRecords(benchmark::State& state) {
  const std::string text = make_document(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(json::read_text<Document>(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadRecords)->Arg(500);

void BM_FormatF64(benchmark::State& state) {
  double f = 0.1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(json::format_f64(f));
    f += 1.0000001;
  }
}
BENCHMARK(BM_FormatF64);

}  // namespace

BENCHMARK_MAIN();
