// Parsing, writing and record reading of a configuration-sized document (a few hundred macros).
// Goal: none set; the figures are read against each other.
//
// The heap keeps what it grows to, as a long-running client's heap does: left to glibc's
// defaults, a text of some hundred kilobytes freed at the top of an otherwise small heap goes
// back to the kernel at once and its pages fault in again at the next write, so a writer's
// figure said which benchmark had run before it (3.55 ms after the parse, 0.54 ms elsewhere).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kestrival/base/json.hpp"
#include "run.hpp"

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

double thread_cpu_us() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0.0 : samples[samples.size() / 2];
}

// The compact and the pretty, sorted writer take turns on the same value, which goes first
// alternating, so that each meets the heap the other left. Counters: the median CPU time of
// each writer in microseconds.
void BM_WriteCompactAndPrettySorted(benchmark::State& state) {
  const std::string text = make_document(static_cast<int>(state.range(0)));
  const json::Value value = *json::parse(text);
  std::vector<double> compact_us, pretty_us;
  const auto timed = [&](json::WriteOptions options, std::vector<double>& out) {
    const double start = thread_cpu_us();
    benchmark::DoNotOptimize(json::to_string(value, options));
    out.push_back(thread_cpu_us() - start);
  };
  const json::WriteOptions compact;
  const json::WriteOptions pretty_sorted{json::Layout::Pretty, true};
  bool compact_first = true;
  for (auto _ : state) {
    if (compact_first) {
      timed(compact, compact_us);
      timed(pretty_sorted, pretty_us);
    } else {
      timed(pretty_sorted, pretty_us);
      timed(compact, compact_us);
    }
    compact_first = !compact_first;
  }
  state.counters["compact_cpu_us"] = median(compact_us);
  state.counters["pretty_sorted_cpu_us"] = median(pretty_us);
}
BENCHMARK(BM_WriteCompactAndPrettySorted)->Arg(500);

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

int main(int argc, char** argv) {
  ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
  kestrival::bench::prepare_environment();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const int status = kestrival::bench::run_benchmarks();
  benchmark::Shutdown();
  return status;
}
