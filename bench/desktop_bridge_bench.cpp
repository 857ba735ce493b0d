// One command round trip from a page of the desktop host under a private X server: the page's
// bridge posts the command through the WebKit script message handler, the host runs it on a
// command thread and answers through the main thread (GtkHost, the bridge script, an `echo`
// command table). Beside it in the same process and run, the same page in a bare web view whose
// script message handler answers the same envelope text at once, on the main thread. Both pages
// send and read their messages the same way (JSON out, JSON back), so that the difference is
// the host's own path.
//
// The command answers what `get_hud_view` answers: a HUD state and the theme word.
// A page times blocks of sequential round trips (its clock has a millisecond's grain); the two
// pages take turns, a block each, after one untimed block each. Repetitions run in the same
// process on the same desktop, one after the other.
//
// No goal is set: the ratio is reported. Counters: min, median and max of both, in microseconds
// per round trip, and the ratio of the medians.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestrival/shell/gtk_host.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/xvfb.hpp"
#include "run.hpp"
#include "samples.hpp"

namespace {

using namespace kestrival;
using namespace std::chrono_literals;

constexpr int round_trips_per_block = 1000;
constexpr int timed_blocks = 12;

constexpr std::string_view hud_view =
    R"([{"visible":true,"mode":"dictation","phase":"recording","seconds":1.5,"level":0.4,)"
    R"("db":-20.0,"waveform":[0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9,1.0,0.9,0.8,0.7,0.6,0.5,0.4,)"
    R"(0.3,0.2,0.1,0.0,0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9,1.0,0.9,0.8,0.7,0.6,0.5,0.4,0.3,)"
    R"(0.2,0.1,0.0,0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8],"text":"你好","note":""},"system"])";

constexpr std::string_view page_html =
    "<!doctype html><html><head><meta charset=utf-8><title>bench</title>"
    "<script src=\"/bench.js\"></script></head><body>bench</body></html>";

// One script for both pages: the host's page has the bridge, the bare one its two handlers.
constexpr std::string_view page_script = R"js(
const bridge = window.__KESTRIVAL__;
const handlers = window.webkit.messageHandlers;
const send = bridge
    ? () => bridge.invoke('get_hud_view', {})
    : () => handlers.echo.postMessage(JSON.stringify({kind: 'invoke', cmd: 'get_hud_view', args: {}}))
          .then((text) => JSON.parse(text).value);
const finish = bridge ? (ms) => bridge.invoke('block_done', {ms})
                      : (ms) => handlers.done.postMessage(String(ms));
const runBlock = async (count) => {
  const start = performance.now();
  for (let i = 0; i < count; ++i) await send();
  finish(performance.now() - start);
};
if (bridge) {
  if (bridge.windowLabel === 'main') {
    bridge.listen('bench:block', (payload) => runBlock(payload.count));
    bridge.invoke('block_done', {ms: -1});
  }
} else {
  window.runBlock = runBlock;
  handlers.done.postMessage('-1');
}
)js";

// What the pages report: a block's milliseconds, -1 for "loaded".
class Reports {
 public:
  void add(double ms) {
    std::lock_guard lock(mutex_);
    got_.push_back(ms);
    arrived_.notify_all();
  }
  std::optional<double> next(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, limit, [&] { return !got_.empty(); })) return std::nullopt;
    const double ms = got_.front();
    got_.erase(got_.begin());
    return ms;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<double> got_;
};

class BenchPage final : public shell::AssetSource {
 public:
  std::optional<shell::ServedAsset> lookup(std::string_view path) const override {
    if (path == "/index.html")
      return shell::ServedAsset{{page_html.begin(), page_html.end()}, "text/html"};
    if (path == "/bench.js")
      return shell::ServedAsset{{page_script.begin(), page_script.end()}, "text/javascript"};
    return std::nullopt;
  }
};

class Commands final : public shell::CommandDispatcher {
 public:
  explicit Commands(Reports& reports) : reports_(reports) {}
  std::optional<Runs> find(std::string_view command) const override {
    if (command == "get_hud_view" || command == "block_done") return Runs::OnItsOwnThread;
    return std::nullopt;
  }
  shell::Outcome run(const shell::Call& call) override {
    if (call.command == "block_done") {
      const auto* ms = call.args.find("ms");
      reports_.add(ms ? ms->get_f64().value_or(0) : 0);
      return json::Value(nullptr);
    }
    return *json::parse(hud_view);
  }

 private:
  Reports& reports_;
};

// The bare web view: its own context, the page through a scheme of its own, two handlers.
struct BareView {
  Reports reports;
  std::string envelope;
  WebKitWebView* view = nullptr;
  GtkWidget* window = nullptr;
};

void serve_bare(WebKitURISchemeRequest* request, gpointer) {
  const std::string_view path = webkit_uri_scheme_request_get_path(request);
  const std::string_view body = path == "/bench.js" ? page_script : page_html;
  GInputStream* stream =
      g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()),
                                   path == "/bench.js" ? "text/javascript" : "text/html");
  g_object_unref(stream);
}

gboolean answer_at_once(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer data) {
  auto* bare = static_cast<BareView*>(data);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), bare->envelope.c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void block_done(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  static_cast<BareView*>(data)->reports.add(text ? std::atof(text) : 0);
  g_free(text);
}

void open_bare_view(BareView& bare) {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "bench", serve_bare, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "bench");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(answer_at_once),
                   &bare);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
  g_signal_connect(content, "script-message-received::done", G_CALLBACK(block_done), &bare);
  webkit_user_content_manager_register_script_message_handler(content, "done");
  bare.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                           "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);  // the view keeps it
  bare.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(bare.window), 400, 300);
  gtk_container_add(GTK_CONTAINER(bare.window), GTK_WIDGET(bare.view));
  webkit_web_view_load_uri(bare.view, "bench://page/index.html");
  gtk_widget_show_all(bare.window);
}

// The desktop of the whole run: GTK opens its display once per process and ends the process when
// that display goes away, and WebKit's web processes outlive a main loop's end, so the X server,
// the host and the bare view are made once, before the benchmarks, and the host's main loop runs
// on the main thread while the benchmarks (every repetition) run on a thread of their own.
struct Desktop {
  std::unique_ptr<testkit::Xvfb> xvfb;
  std::optional<testkit::TempHome> home;  // made once the X server runs, as the host needs
  Reports host_reports;
  Commands commands{host_reports};
  BenchPage page;
  std::unique_ptr<shell::GtkHost> host;
  BareView bare;
  std::string failure;  // why the benchmarks cannot run; empty while they can
  bool loaded = false;  // both pages have reported

  void open() {
    std::string why;
    xvfb = testkit::Xvfb::start(why);
    if (!xvfb) {
      failure = "no X server: " + why;
      return;
    }
    ::setenv("DISPLAY", xvfb->display().c_str(), 1);
    home.emplace();
    auto started = shell::GtkHost::start(page, commands, {.data_dir = home->data_dir()});
    if (!started) {
      failure = started.error();
      return;
    }
    host = std::move(*started);
    bare.envelope = fmt::format(R"({{"ok":true,"value":{}}})", hud_view);
    open_bare_view(bare);
  }

  // One block of round trips on the host's page or on the bare one: its milliseconds.
  std::optional<double> block(bool on_host) {
    if (on_host) {
      auto payload = json::Value::object();
      payload.add("count", round_trips_per_block);
      host->emitter().emit_to(shell::main_window, "bench:block", payload);
      return host_reports.next(60s);
    }
    (void)host->main_thread().post([this] {
      const auto script = fmt::format("runBlock({})", round_trips_per_block);
      webkit_web_view_evaluate_javascript(bare.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    });
    return bare.reports.next(60s);
  }
};

Desktop* desktop = nullptr;

void BM_DesktopBridgeRoundTrip(benchmark::State& state) {
  Desktop& d = *desktop;
  if (d.failure.empty() && !d.loaded) {
    if (!d.host_reports.next(60s) || !d.bare.reports.next(60s)) d.failure = "a page never loaded";
    d.loaded = d.failure.empty();
  }
  if (!d.failure.empty()) {
    state.SkipWithError(d.failure.c_str());
    return;
  }
  std::vector<double> through_host, bare_handler;
  std::string failure;
  for (auto _ : state) {
    for (int i = 0; i <= timed_blocks && failure.empty(); ++i) {
      const auto host_ms = d.block(true);
      const auto bare_ms = d.block(false);
      if (!host_ms || !bare_ms) {
        failure = "a block never finished";
      } else if (i > 0) {
        through_host.push_back(*host_ms * 1000 / round_trips_per_block);
        bare_handler.push_back(*bare_ms * 1000 / round_trips_per_block);
      }
    }
  }
  if (!failure.empty()) {
    d.failure = failure;  // a page that stopped answering answers no later repetition either
    state.SkipWithError(failure.c_str());
    return;
  }
  const auto h = bench::spread(through_host);
  const auto b = bench::spread(bare_handler);
  bench::put_spread(state, "host", h, "_us");
  bench::put_spread(state, "bare", b, "_us");
  const double ratio = b.median > 0 ? h.median / b.median : 0;
  state.counters["ratio"] = ratio;
  state.SetLabel(fmt::format("ratio {:.2f} (no goal set)", ratio));
}
BENCHMARK(BM_DesktopBridgeRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  kestrival::bench::prepare_environment();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Desktop opened;
  desktop = &opened;
  opened.open();
  int status = 0;
  std::thread runner([&opened, &status] {
    status = kestrival::bench::run_benchmarks();
    if (opened.host) opened.host->exit(0);
  });
  if (opened.host) (void)opened.host->run();
  runner.join();
  if (opened.bare.window) gtk_widget_destroy(opened.bare.window);
  benchmark::Shutdown();
  return status;
}
