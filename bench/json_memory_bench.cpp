// Peak heap memory of typed reading from JSON text, per byte of the document: a record with one
// large string, and a record beside a large member of small values it does not use. The
// baseline is the document's own size (a ratio of 1 holds nothing but one more copy of it).
// The update client is measured at the reply sizes its cap lets through, beside the HTTP client
// alone. Goal: none set; the figures are read beside their baselines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <string>

#include "kestrival/base/json.hpp"
#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/core/update/client.hpp"
#include "kestrival/net/client.hpp"
#include "kestrival/testkit/heap_counter.hpp"
#include "kestrival/testkit/http_server.hpp"

namespace {

using namespace kestrival;

struct Release {
  std::string version;
  std::string notes;
};

json::Status read_json(json::Input in, Release& out) {
  return json::ObjectReader(in, "struct Release")
      .required("version", out.version)
      .required("notes", out.notes)
      .finish();
}

struct Version {
  std::string version;
};

json::Status read_json(json::Input in, Version& out) {
  return json::ObjectReader(in, "struct Version").required("version", out.version).finish();
}

std::string large_string_document(std::size_t bytes) {
  return R"({"version": "1.4.0", "notes": ")" + std::string(bytes, 'n') + "\"}";
}

std::string small_values_document(std::size_t bytes) {
  std::string text = R"({"version": "1.4.0", "history": [)";
  while (text.size() < bytes)
    text += "[1, true, \"a\", null], ";
  return text + "0]}";
}

// The worst peak of `run` (which gives an error text on failure), per byte of the document.
template <class Run>
void measure_peak(benchmark::State& state, std::size_t document_bytes, Run run) {
  std::size_t worst = 0;
  for (auto _ : state) {
    std::optional<std::string> error;
    worst = std::max(worst, testkit::heap::measure([&] { error = run(); }).peak_bytes);
    if (error) state.SkipWithError(error->c_str());
  }
  state.counters["document_bytes"] = static_cast<double>(document_bytes);
  state.counters["peak_bytes"] = static_cast<double>(worst);
  state.counters["peak_per_document_byte"] =
      static_cast<double>(worst) / static_cast<double>(document_bytes);
}

// Peak bytes above what was live before, for one read of `text` as a T.
template <class T>
void measure(benchmark::State& state, const std::string& text) {
  measure_peak(state, text.size(), [&]() -> std::optional<std::string> {
    auto read = json::read_text<T>(text);
    benchmark::DoNotOptimize(read);
    if (!read) return read.error().message;
    return std::nullopt;
  });
}

void BM_LargeString(benchmark::State& state) {
  measure<Release>(state, large_string_document(static_cast<std::size_t>(state.range(0))));
}

void BM_SmallUnusedValues(benchmark::State& state) {
  measure<Version>(state, small_values_document(static_cast<std::size_t>(state.range(0))));
}

// A reply of `bytes` in all, nearly all of it notes.
std::string large_notes_reply(std::size_t bytes) {
  const std::string head = R"({"update_available": false, "notes": ")";
  const std::string tail = "\"}";
  return head + std::string(bytes - head.size() - tail.size(), 'n') + tail;
}

// The largest reply the update client reads, and a quarter of it.
constexpr auto kCappedReply = static_cast<std::int64_t>(core::update::kMaxReplyBytes);

constexpr std::string_view kCheckPath = "/v1/firmware/check";

// The update client's reply read from a body already at hand: the reading's share of its peak.
void BM_UpdateReplyLargeNotes(benchmark::State& state) {
  measure<core::update::FirmwareCheckResponse>(
      state, large_notes_reply(static_cast<std::size_t>(state.range(0))));
}

// Peak bytes above what was live before, for one call of `fetch`, which returns false on failure.
template <class Fetch>
void measure_fetch(benchmark::State& state, std::size_t document_bytes, Fetch fetch) {
  measure_peak(state, document_bytes, [&]() -> std::optional<std::string> {
    if (fetch()) return std::nullopt;
    return "the loopback fetch failed";
  });
}

void BM_UpdateClientLargeNotes(benchmark::State& state) {
  const std::string reply = large_notes_reply(static_cast<std::size_t>(state.range(0)));
  testkit::HttpServer server;
  server.route("GET", std::string(kCheckPath), testkit::Reply::text(200, reply));
  auto client = core::update::UpdateClient::create(server.url(""), {});
  if (!client) return state.SkipWithError(client.error().c_str());
  const sync::Context ctx(sync::system_clock());
  measure_fetch(state, reply.size(), [&] {
    auto checked = client->check_firmware(ctx, "mouse", "stable", std::nullopt, std::nullopt, "");
    return checked.has_value();
  });
}

// Baseline: the same reply through the HTTP client alone.
void BM_HttpClientLargeNotes(benchmark::State& state) {
  const std::string reply = large_notes_reply(static_cast<std::size_t>(state.range(0)));
  testkit::HttpServer server;
  server.route("GET", std::string(kCheckPath), testkit::Reply::text(200, reply));
  auto http = net::HttpClient::build();
  if (!http) return state.SkipWithError("no HTTP client");
  const sync::Context ctx(sync::system_clock());
  measure_fetch(state, reply.size(), [&] {
    auto got = http->send(ctx, net::Request::get(server.url(kCheckPath)));
    return got.has_value() && got->body.size() == reply.size();
  });
}

BENCHMARK(BM_LargeString)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallUnusedValues)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateReplyLargeNotes)->Arg(1 << 20)->Arg(30 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HttpClientLargeNotes)
    ->Arg(kCappedReply / 4)
    ->Arg(kCappedReply)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateClientLargeNotes)
    ->Arg(kCappedReply / 4)
    ->Arg(kCappedReply)
    ->Unit(benchmark::kMillisecond);

}  // namespace
