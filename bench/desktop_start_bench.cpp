// The desktop start to the main window's real content: `kestrival-client` (desktop mode) on an
// X server of the bench's own, timed from the spawn until the screen shows the overview, the
// page the client opens on (its start screen, shown until the client's state arrives, does not
// count). Content is drawn text (more than eight colours) both in the window's left strip, where
// the overview's sidebar is and the start screen, centred, has nothing, and in a strip right of
// it; plain fills show at most four colours (the black root, a window's background, a page's
// background and a view's white), also in a scan that meets a fill half-done. Beside it in the
// same run, two baselines timed the same way, by a minimal GTK 3 + WebKitGTK 4.1 program
// (desktop_start_baseline) painting one local page: a page of plain text, complete at its first
// paint, and the client's own front-end from its build folder (which, without the shell's
// bridge, shows its preview data at once). The three alternate, five starts each. All three run
// in one temporary home, each started once untimed before, so that every program finds the
// caches a second start finds (the GL shader cache, the web view's data) and none reads the
// bench's own home.
//
// Goal: the client's median at most 1.5 times the plain page's; the label says whether it was
// met. The front-end baseline tells how much of the rest is the page's own work.
// Counters: min, median and max of each in milliseconds, and the ratios of the medians.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "goal.hpp"
#include "kestrival/base/process.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "samples.hpp"

namespace {

using namespace kestrival;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double goal_ratio = 1.5;
constexpr int screen_width = 1280;
constexpr int screen_height = 800;
// Drawn text: antialiased glyphs give dozens of shades, a fill at most four colours.
constexpr std::size_t content_colours = 8;

std::filesystem::path build_dir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// The windows are centred: where a window of the client's main window's size lies.
constexpr int window_x = (screen_width - 1020) / 2;
constexpr int window_y = (screen_height - 700) / 2;
constexpr int window_height = 700;

// The distinct colours in every 16th row of the window's strip from `left` to `right`, counted
// until there are more than `content_colours`.
std::size_t colours_in_strip(Display* display, int left, int right) {
  std::set<unsigned long> seen;
  const Window root = DefaultRootWindow(display);
  for (int y = window_y + 8; y < window_y + window_height; y += 16) {
    XImage* row = XGetImage(display, root, window_x + left, y, static_cast<unsigned>(right - left),
                            1, AllPlanes, ZPixmap);
    if (!row) continue;
    for (int x = 0; x < right - left; x += 2)
      seen.insert(XGetPixel(row, x, 0));
    XDestroyImage(row);
    if (seen.size() > content_colours) break;
  }
  return seen.size();
}

// The page's content across the window: text in its left strip (the overview's sidebar, a plain
// page's lines) and in one beside it.
bool content_on_screen(Display* display) {
  return colours_in_strip(display, 10, 180) > content_colours &&
         colours_in_strip(display, 220, 400) > content_colours;
}

// The distinct colours on the whole screen, up to a few: what a start left behind.
std::size_t colours_on_screen(Display* display) {
  std::set<unsigned long> seen;
  const Window root = DefaultRootWindow(display);
  for (int y = 8; y < screen_height; y += 16) {
    XImage* row = XGetImage(display, root, 0, y, screen_width, 1, AllPlanes, ZPixmap);
    if (!row) continue;
    for (int x = 0; x < screen_width; x += 2)
      seen.insert(XGetPixel(row, x, 0));
    XDestroyImage(row);
    if (seen.size() > 1) break;
  }
  return seen.size();
}

// Spawn to the first screen with the page's content; none when it did not come within a minute.
std::optional<double> start_to_content(Display* display, process::Command command) {
  const auto start = Clock::now();
  auto child = command.stdout_mode(process::Stdio::Null).stderr_mode(process::Stdio::Null).spawn();
  if (!child) return std::nullopt;
  std::optional<double> ms;
  while (Clock::now() - start < 60s) {
    if (content_on_screen(display)) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  (void)child->kill_group();
  (void)child->wait(sync::Context(sync::system_clock()));
  // The next start begins on a black screen again.
  const auto gone = Clock::now();
  while (colours_on_screen(display) > 1 && Clock::now() - gone < 10s)
    std::this_thread::sleep_for(5ms);
  return ms;
}

void BM_DesktopStartToContent(benchmark::State& state) {
  auto xvfb = process::Command("Xvfb")
                  .args({"-displayfd", "1", "-nolisten", "tcp", "-br", "-screen", "0",
                         fmt::format("{}x{}x24", screen_width, screen_height)})
                  .stdout_mode(process::Stdio::Pipe)
                  .stderr_mode(process::Stdio::Null)
                  .spawn();
  if (!xvfb) {
    state.SkipWithError("no Xvfb");
    return;
  }
  process::LineReader lines(xvfb->take_stdout(), 64);
  auto number = lines.read_line(sync::Context(sync::system_clock()).child(20s));
  if (!number || !*number) {
    state.SkipWithError("Xvfb named no display");
    return;
  }
  const std::string name = ":" + **number;
  Display* display = XOpenDisplay(name.c_str());
  if (!display) {
    state.SkipWithError("cannot open the display");
    return;
  }
  testkit::TempDir pages;
  const auto page = pages / "page.html";
  const std::filesystem::path front_end = KESTRIVAL_BENCH_UI_DIST;
  if (!std::filesystem::exists(front_end / "index.html")) {
    state.SkipWithError("the front-end is not built");
    return;
  }
  {
    std::ofstream out(page);
    out << "<!doctype html><html><head><meta charset=utf-8><title>page</title></head><body>"
           "<h1>Kestrival</h1>";
    for (int i = 0; i < 40; ++i)
      out << "<p>A line of text that fills the page, as a page of the application does.</p>";
    out << "</body></html>";
  }
  const auto baseline_program = build_dir() / "bench" / "desktop_start_baseline";
  const auto plain_page = process::Command(baseline_program)
                              .args({pages.path().string(), "page.html"})
                              .env("DISPLAY", name);
  const auto front_end_page = process::Command(baseline_program)
                                  .args({front_end.string(), "index.html"})
                                  .env("DISPLAY", name);
  const auto client_start =
      process::Command(build_dir() / "shell" / "kestrival-client").env("DISPLAY", name);
  testkit::TempHome home;
  for (const auto& command : {plain_page, front_end_page, client_start}) {
    if (!start_to_content(display, command)) {
      state.SkipWithError("a window never painted its page");
      XCloseDisplay(display);
      return;
    }
  }
  std::vector<double> client, baseline, same_page;
  for (auto _ : state) {
    auto base = start_to_content(display, plain_page);
    auto front = start_to_content(display, front_end_page);
    auto own = start_to_content(display, client_start);
    if (!base || !front || !own) {
      state.SkipWithError("a window never painted its page");
      break;
    }
    baseline.push_back(*base);
    same_page.push_back(*front);
    client.push_back(*own);
  }
  XCloseDisplay(display);
  const auto c = bench::spread(client);
  const auto b = bench::spread(baseline);
  const auto f = bench::spread(same_page);
  const double ratio = b.median > 0 ? c.median / b.median : 0;
  bench::put_spread(state, "client", c, "_ms");
  bench::put_spread(state, "baseline", b, "_ms");
  bench::put_spread(state, "front_end", f, "_ms");
  state.counters["ratio"] = ratio;
  state.counters["ratio_same_page"] = f.median > 0 ? c.median / f.median : 0;
  bench::report_goal(
      state, ratio <= goal_ratio,
      fmt::format("ratio {:.2f} {} {:.1f}", ratio, ratio <= goal_ratio ? "<=" : ">", goal_ratio));
}
BENCHMARK(BM_DesktopStartToContent)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
