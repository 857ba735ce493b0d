// What the desktop client's windows cost while a dictation records: `kestrival-client` (desktop
// mode, the simulated mouse) on an X server of the bench's own, in a temporary home, holding SW1
// over a 20 s WAV. CPU is read from /proc as the time each process ran over the wall time (1.0 is
// one core), over the middle 18 s of each recording; memory as each process's resident set.
// The web processes are the client's WebKitWebProcess children: the main window's page is the
// first one started (its window is made first), the HUD's the second.
//
// In one run:
//  0. the main window shown and nothing happening, with the mouse connected and then with it not
//     there (switched off: the client keeps trying to connect, its status breathing): the client
//     and its two pages together (goal: at most 0.1 of a core above the connected window);
//  1. the main window shown, a recording (goal: the main page at most 0.5 of a core): the client,
//  the main page and the HUD's page; the
//     resident sets before, at the end of the recording and `settle_after` later (and again
//     `settle_after` after the second recording, to tell a one-time growth from one per
//     recording). Without a window manager the main window may cover the HUD here, which then
//     draws little: the HUD is measured in 3;
//  2. the main window closed (hidden): its page idle, then while a recording runs (goal: at most
//     0.02 of a core above idle);
//  3. in that same recording, beside it, a bare WebKitGTK page (desktop_capsule_baseline) that
//     draws the same capsule from a HUD state of the same size at the same 25 per second: the
//     HUD's page against it (goal: at most 1.1 times).
// Counters: `*_core` as a share of one core, `*_mb` resident sets in MB (`anon` the process's own
// memory, where a web process keeps its JS heap and layers; `file` mapped libraries and caches).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "goal.hpp"
#include "kestrival/base/process.hpp"
#include "kestrival/shell/sim_control.hpp"
#include "kestrival/shell/window_request.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/file_text.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/wav.hpp"
#include "kestrival/testkit/xvfb.hpp"

namespace {

using namespace kestrival;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double hud_goal = 1.1;
constexpr double hidden_goal = 0.02;
constexpr double absent_goal = 0.1;
constexpr double shown_main_goal = 0.5;
constexpr auto recording_length = 20s;
// The stretch of a recording that is measured: past its start and before its end.
constexpr auto measure_from = 1s;
constexpr auto measure_for = 18s;
constexpr auto idle_for = 6s;
constexpr auto settle_after = 10s;
constexpr const char* main_title = "Kestrival 智能语音鼠标";

std::filesystem::path build_dir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// The fields of /proc/<pid>/stat after the command's name: [0] is the state (field 3).
std::vector<std::string> stat_fields(pid_t pid) {
  const auto stat = testkit::read_file(fmt::format("/proc/{}/stat", pid));
  const auto end = stat.rfind(')');
  if (end == std::string::npos) return {};
  std::istringstream rest(stat.substr(end + 2));
  return {std::istream_iterator<std::string>(rest), {}};
}

// Seconds the process ran, in user and kernel mode, all its threads.
double cpu_seconds(pid_t pid) {
  const auto f = stat_fields(pid);
  if (f.size() < 13) return 0;
  return static_cast<double>(std::stoull(f[11]) + std::stoull(f[12])) /
         static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The resident set's parts in MB, from /proc/<pid>/status.
struct Resident {
  double anon = 0, file = 0;
  double total() const { return anon + file; }
};

Resident resident(pid_t pid) {
  std::istringstream status(testkit::read_file(fmt::format("/proc/{}/status", pid)));
  Resident r;
  for (std::string line; std::getline(status, line);) {
    const auto kb = [&] { return std::stod(line.substr(line.find(':') + 1)) / 1024; };
    if (line.starts_with("RssAnon:")) r.anon = kb();
    if (line.starts_with("RssFile:") || line.starts_with("RssShmem:")) r.file += kb();
  }
  return r;
}

// The children of `parent` running `program`, oldest first.
std::vector<pid_t> children(pid_t parent, const std::string& program) {
  std::vector<std::pair<unsigned long long, pid_t>> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const auto f = stat_fields(pid);
    if (f.size() < 20 || std::stoi(f[1]) != parent) continue;
    if (std::filesystem::read_symlink(entry.path() / "exe", ec).filename() != program) continue;
    found.emplace_back(std::stoull(f[19]), pid);
  }
  std::sort(found.begin(), found.end());
  std::vector<pid_t> pids;
  for (const auto& [start, pid] : found)
    pids.push_back(pid);
  return pids;
}

// Each process's share of one core over `stretch`, measured from now.
std::vector<double> core_shares(const std::vector<pid_t>& pids, Clock::duration stretch) {
  std::vector<double> before;
  for (pid_t pid : pids)
    before.push_back(cpu_seconds(pid));
  const auto start = Clock::now();
  std::this_thread::sleep_for(stretch);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> shares;
  for (std::size_t i = 0; i < pids.size(); ++i)
    shares.push_back((cpu_seconds(pids[i]) - before[i]) / wall);
  return shares;
}

double sum(const std::vector<double>& shares) {
  double total = 0;
  for (double share : shares)
    total += share;
  return total;
}

// Speech-like audio: a tone whose loudness rises and falls a few times a second.
std::vector<std::int16_t> voice(std::chrono::seconds length) {
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(length.count()) * 16000);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    const double t = static_cast<double>(i) / 16000;
    const double loudness = 0.5 + 0.45 * std::sin(2 * M_PI * 2.3 * t);
    pcm[i] = static_cast<std::int16_t>(9000 * loudness * std::sin(2 * M_PI * 220 * t));
  }
  return pcm;
}

struct Client {
  std::filesystem::path data;
  std::filesystem::path socket() const {
    return data / std::string(shell::sim_control_socket_name);
  }
  std::filesystem::path recordings() const { return data / "recordings"; }
  bool ask(const std::string& line) const {
    auto answer = shell::ask_sim_control(socket(), line);
    return answer && *answer == "ok";
  }
  // Holds SW1 over the WAV and waits until its recording has landed; false when none did.
  bool record(const std::filesystem::path& wav, Clock::duration limit) const {
    const auto before = testkit::finished_recordings(recordings());
    if (!ask("hold sw1 " + wav.string())) return false;
    return testkit::eventually([&] { return testkit::finished_recordings(recordings()) > before; },
                               std::chrono::duration_cast<std::chrono::milliseconds>(limit));
  }
};

std::map<std::string, Resident> residents(const std::map<std::string, pid_t>& processes) {
  std::map<std::string, Resident> out;
  for (const auto& [name, pid] : processes)
    out[name] = resident(pid);
  return out;
}

void put_residents(benchmark::State& state, const std::string& when,
                   const std::map<std::string, Resident>& sets) {
  double total = 0;
  for (const auto& [name, r] : sets) {
    state.counters[fmt::format("{}_{}_anon_mb", when, name)] = r.anon;
    state.counters[fmt::format("{}_{}_file_mb", when, name)] = r.file;
    total += r.total();
  }
  state.counters[when + "_total_mb"] = total;
}

void BM_DesktopRecording(benchmark::State& state) {
  std::string why;
  auto xvfb = testkit::Xvfb::start(why);
  if (!xvfb) {
    state.SkipWithError(("no X server: " + why).c_str());
    return;
  }
  testkit::TempHome home;
  const auto wav = home.home() / "voice.wav";
  const auto short_wav = home.home() / "short.wav";
  testkit::write_wav(wav, voice(recording_length));
  testkit::write_wav(short_wav, voice(1s));
  const std::string display = xvfb->display();
  auto client = process::Command(build_dir() / "shell" / "kestrival-client")
                    .env("DISPLAY", display)
                    .stdout_mode(process::Stdio::Null)
                    .stderr_mode(process::Stdio::Null)
                    .spawn();
  if (!client) {
    state.SkipWithError("the client did not start");
    return;
  }
  const Client c{home.data_dir() / "kestrival"};
  const pid_t pid = client->id();
  // The mouse connects on its own; a hold before that is not heard, so it holds until one lands.
  const bool connected = testkit::eventually(
      [&] { return std::filesystem::exists(c.socket()) && c.record(short_wav, 5s); }, 60s);
  const auto pages = children(pid, "WebKitWebProcess");
  const auto network = children(pid, "WebKitNetworkProcess");
  if (!connected || pages.size() != 2 || network.empty()) {
    state.SkipWithError("the client never recorded, or its two pages are not running");
    return;
  }
  const pid_t main_page = pages[0], hud_page = pages[1];
  const std::map<std::string, pid_t> processes = {
      {"client", pid}, {"main", main_page}, {"hud", hud_page}, {"network", network[0]}};
  std::this_thread::sleep_for(3s);

  for (auto _ : state) {
    // 0. The shown window at rest, the mouse connected, then not there.
    const double connected_rest = sum(core_shares({pid, main_page, hud_page}, idle_for));
    if (!c.ask("power off")) break;
    std::this_thread::sleep_for(3s);
    const double absent_rest = sum(core_shares({pid, main_page, hud_page}, idle_for));
    if (!c.ask("power on") || !testkit::eventually([&] { return c.record(short_wav, 5s); }, 60s)) {
      state.SkipWithError("the mouse did not connect again");
      break;
    }
    std::this_thread::sleep_for(3s);

    // 1. The main window shown.
    const auto before = residents(processes);
    if (!c.ask("hold sw1 " + wav.string())) break;
    const auto landed_from = testkit::finished_recordings(c.recordings());
    std::this_thread::sleep_for(measure_from);
    const auto shown = core_shares({pid, main_page, hud_page}, measure_for);
    (void)testkit::eventually(
        [&] { return testkit::finished_recordings(c.recordings()) > landed_from; }, 30s);
    const auto at_end = residents(processes);
    std::this_thread::sleep_for(settle_after);
    const auto after = residents(processes);

    // 2. The main window hidden: idle, then recording beside the bare capsule page.
    if (!testkit::request_close(display, main_title)) {
      state.SkipWithError("the main window could not be closed");
      break;
    }
    std::this_thread::sleep_for(3s);
    const auto idle = core_shares({main_page}, idle_for);
    auto baseline = process::Command(build_dir() / "bench" / "desktop_capsule_baseline")
                        .env("DISPLAY", display)
                        .stdout_mode(process::Stdio::Null)
                        .stderr_mode(process::Stdio::Null)
                        .spawn();
    std::vector<pid_t> bare;
    if (baseline)
      (void)testkit::eventually(
          [&] { return !(bare = children(baseline->id(), "WebKitWebProcess")).empty(); }, 30s);
    if (bare.empty()) {
      state.SkipWithError("the capsule baseline did not start its page");
      break;
    }
    std::this_thread::sleep_for(3s);
    const auto second_from = testkit::finished_recordings(c.recordings());
    if (!c.ask("hold sw1 " + wav.string())) break;
    std::this_thread::sleep_for(measure_from);
    const auto hidden =
        core_shares({pid, main_page, hud_page, bare[0], baseline->id()}, measure_for);
    (void)baseline->kill_group();
    (void)testkit::eventually(
        [&] { return testkit::finished_recordings(c.recordings()) > second_from; }, 30s);
    std::this_thread::sleep_for(settle_after);
    const auto again = residents(processes);

    state.counters["rest_connected_core"] = connected_rest;
    state.counters["rest_absent_core"] = absent_rest;
    state.counters["rest_absent_above_core"] = absent_rest - connected_rest;
    state.counters["shown_client_core"] = shown[0];
    state.counters["shown_main_core"] = shown[1];
    state.counters["shown_hud_core"] = shown[2];
    state.counters["hidden_client_core"] = hidden[0];
    state.counters["hidden_main_idle_core"] = idle[0];
    state.counters["hidden_main_core"] = hidden[1];
    state.counters["hud_core"] = hidden[2];
    state.counters["bare_page_core"] = hidden[3];
    state.counters["bare_ui_core"] = hidden[4];
    const double hud_ratio = hidden[3] > 0 ? hidden[2] / hidden[3] : 0;
    const double hidden_above = hidden[1] - idle[0];
    state.counters["hud_ratio"] = hud_ratio;
    state.counters["hidden_above_idle_core"] = hidden_above;
    put_residents(state, "before", before);
    put_residents(state, "end", at_end);
    put_residents(state, "after", after);
    put_residents(state, "again", again);
    const double absent_above = absent_rest - connected_rest;
    const auto within = [](double figure, double goal) { return figure <= goal ? "<=" : ">"; };
    const bool met = hud_ratio <= hud_goal && hidden_above <= hidden_goal &&
                     absent_above <= absent_goal && shown[1] <= shown_main_goal;
    bench::report_goal(
        state, met,
        fmt::format("mouse not there {:+.3f} {} {:.1f} of a core above connected ({:.3f} "
                    "against {:.3f}), main page recording {:.2f} {} {:.1f} of a core, HUD {:.2f} "
                    "{} {:.1f}x the bare page, hidden window {:+.3f} {} {:.2f} of a core above "
                    "idle",
                    absent_above, within(absent_above, absent_goal), absent_goal, absent_rest,
                    connected_rest, shown[1], within(shown[1], shown_main_goal), shown_main_goal,
                    hud_ratio, within(hud_ratio, hud_goal), hud_goal, hidden_above,
                    within(hidden_above, hidden_goal), hidden_goal));
  }
  (void)client->kill_group();
  (void)client->wait(sync::Context(sync::system_clock()));
}
BENCHMARK(BM_DesktopRecording)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
