// The cloud firmware update end to end: the loopback update service, the simulated mouse, and
// every status, upload progress and OTA report of a run in the order they happen.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "engine_firmware_fixture.hpp"
#include "engine_lifetime.hpp"
#include "kestrival/core/update/paths.hpp"
#include "kestrival/transport/boot_verification.hpp"

namespace kestrival::core::engine {
namespace {

using testing::FirmwareFlowFixture;
using Lines = std::vector<std::string>;

// The text of a string member of a compact JSON body, without unescaping.
std::string member(const std::string& body, std::string_view key) {
  // The value's opening quote is part of the search text, so a missing key or one with a number as
  // its value gives "<absent>", while an empty string gives "". That is why a successful run reads
  // "report success " with a trailing space.
  const std::string start = fmt::format("\"{}\":\"", key);
  const auto at = body.find(start);
  if (at == std::string::npos) return "<absent>";
  const auto from = at + start.size();
  return body.substr(from, body.find('"', from) - from);
}

// What run() hands back. The answer starts as a failure, so a flow that never stored one cannot
// pass for a success.
struct RunResult {
  Result<update::FirmwareUpdateOutcome, std::string> answer = fail(std::string("not run"));
  Lines lines;  // statuses, upload stages and the report ("report {result} {error}") in order
  std::vector<testkit::RecordedRequest> reports;
};

// Adds to the firmware fixture a report route that stalls, which lets run() tell the statuses sent
// before the OTA report from those sent after it.
class engine_firmware_update : public FirmwareFlowFixture {
 public:
  void SetUp() override { FirmwareFlowFixture::SetUp(); }

  // A fresh service whose OTA report route holds its answer.
  void reset_stalling_service() {
    reset_service();
    // The report waits for its answer's body, so the test sees which events came before it.
    testkit::Reply report = testkit::Reply::text(200, "ok");
    // With 0 the body is held back from its first byte, until run() calls release_stalled().
    report.stall_after = 0;
    server->route("POST", "/v1/telemetry/ota", report);
  }

  // One run, its timeline split around the OTA report. Download progress lines are folded into
  // the last one; their percentages are tested on their own.
  RunResult run() {
    RunResult out;
    // Shared by the flow's thread and the polling below, hence atomic. It is set once the answer
    // is stored and ends the wait for runs that send no report, such as the busy one.
    std::atomic<bool> done = false;
    // The flow blocks while its report is stalled, so it needs a thread of its own for the
    // timeline to be read meanwhile.
    std::thread flow([&] {
      out.answer = start_cloud_firmware_update(*engine, ctx(), kMouseFirmwareProduct);
      done = true;
    });
    // A failed wait must not leave the function early: destroying a thread that is still joinable
    // ends the whole process. The failure is recorded and the code goes on to the join.
    EXPECT_TRUE(
        testkit::eventually([&] { return done || !requests_to("/v1/telemetry/ota").empty(); }));
    // The two readings of the timeline are joined end to end, so this relies on each call giving
    // only what came since the one before.
    Lines before = timeline();
    // The release has to come before the join, which would otherwise wait for a flow that is
    // itself waiting for the report's answer. After the join, out.answer can be read without a
    // lock.
    server->release_stalled();
    flow.join();
    out.reports = requests_to("/v1/telemetry/ota");
    Lines after = timeline();
    // The report's line goes between the two parts, so its place is tested too: a digest mismatch
    // reports first and then shows "error 100", while a withdrawn release shows the error first.
    if (!out.reports.empty()) {
      const auto& body = out.reports.front().body;
      before.push_back(fmt::format("report {} {}", member(body, "result"), member(body, "error")));
    }
    before.insert(before.end(), after.begin(), after.end());
    for (auto& line : before) {
      // Lines at 10 percent are not folded, which keeps the start status apart from the progress
      // lines after it.
      if (line.starts_with("downloading ") && !line.starts_with("downloading 10 ")) {
        all_download_lines.push_back(line);
        // Only neighbouring progress lines are folded, the newer replacing the older. However many
        // steps a download takes, its last one remains, the line that downloaded() gives.
        if (!out.lines.empty() && out.lines.back().starts_with("downloading ") &&
            !out.lines.back().starts_with("downloading 10 ")) {
          out.lines.back() = line;
          continue;
        }
      }
      out.lines.push_back(line);
    }
    return out;
  }

  // A lock that a case takes to stand for another running task. The loop drops it before it checks
  // that the engine's locks are free.
  std::optional<sync::OpLock::Guard> held;
  Lines all_download_lines;  // every download progress line of the runs, unfolded

  std::string downloaded() const {
    // Downloading covers 10 to 50 percent, so the full image gives 10 + 100 * 40 / 100 = 50, with
    // the same byte count as written and as total.
    return fmt::format("downloading 50 已下载 {0}/{0} B", image.bytes.size());
  }
};

// Every case but the busy one begins with these; a busy engine refuses the run before its first
// status.
const Lines kCheckingLines = {"checking 5 正在读取设备固件版本…",
                              "checking 40 正在向更新服务查询…"};
// The stages up to the outcome. Each case adds its own ending, "ota done" or "ota rolled_back".
const Lines kUploadStages = {"ota connecting", "ota uploading", "ota testing", "ota rebooting",
                             "ota confirming"};

Lines join(std::initializer_list<Lines> parts) {
  Lines out;
  for (const auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(engine_firmware_update, EveryEndOfARun) {
  const std::string available = "available 100 发现新版本 1.1.0（当前 1.0.0） +info";
  const std::string verified = "verifying 52 SHA-256 校验通过，准备刷写 +info";
  const std::string applying = "applying 55 正在刷写固件… +info";
  const std::string download_start = "downloading 10 正在下载固件… +info";
  // As long as a real SHA-256 in hex, 64 digits, so the run gets as far as comparing it with the
  // image's digest.
  const std::string wrong_digest = std::string(64, '0');
  const std::string digest_text = fmt::format("固件校验失败：期望 SHA-256 {}，实际 {}，已丢弃文件",
                                              wrong_digest, sha256_of(image.bytes));
  // The offer states one byte more than the image has, the smallest difference the size test must
  // notice.
  const std::string size_text = fmt::format("固件大小不符：期望 {} B，实际 {} B，已丢弃文件",
                                            image.bytes.size() + 1, image.bytes.size());
  const std::string changed = "发布状态已变化，请重新检查鼠标固件";
  const std::string rolled_back = "固件已回退：设备运行此前的已确认镜像 1.0.0";
  const std::string not_confirmed = "设备尚未确认运行目标固件，请重连鼠标并检查版本";
  const std::string done = "done 100 鼠标固件更新完成 +info";

  struct Case {
    const char* name;
    std::vector<std::string> checks;  // the service's answers to the firmware checks, in turn
    std::function<void(engine_firmware_update&)> set_up;  // before the run, mouse added
    std::optional<std::string> error;                     // none: success
    Lines lines;
  };
  auto nothing = [](engine_firmware_update&) {};
  // A function rather than a constant, so that the offers of a case are made after the service has
  // been reset for it.
  auto make_cases = [&]() -> std::vector<Case> {
    // The path shared by the cases that get through the download and its check, whether they then
    // fail at the re-check, during the upload or not at all.
    auto flow_to_verified =
        join({kCheckingLines, {available, download_start, downloaded(), verified}});
    return {
        {"success",
         {offer("1.1.0"), offer("1.1.0")},
         nothing,
         std::nullopt,
         join(
             {flow_to_verified, {applying}, kUploadStages, {"ota done", "report success ", done}})},
        {"a version differing only by +0 suffixes",
         {offer("1.1.0+0+0"), offer("1.1.0+0+0")},
         nothing,
         std::nullopt,
         join({kCheckingLines,
               {"available 100 发现新版本 1.1.0+0+0（当前 1.0.0） +info", download_start,
                downloaded(), verified, applying},
               kUploadStages,
               {"ota done", "report success ", done}})},
        {"busy",
         {},
         [](auto& t) { t.held = parts(*t.engine).firmware_update_lock->try_lock(); },
         "已有固件更新任务正在进行",
         {}},
        {"blocked with an empty message",
         {R"({"update_available":true,"blocked":true,"version":"1.1.0"})"},
         nothing,
         "当前固件版本过旧，无法直接升级，请联系售后",
         join({kCheckingLines, {"blocked 100  +info"}})},
        {"blocked with a message",
         {R"({"blocked":true,"message":"此批次暂停升级"})"},
         nothing,
         "此批次暂停升级",
         join({kCheckingLines, {"blocked 100 此批次暂停升级 +info"}})},
        {"no update, empty message",
         {R"({})"},
         nothing,
         "",
         join({kCheckingLines, {"up_to_date 100 当前固件已是最新版本 +info"}})},
        {"no update, a message",
         {R"({"message":"已是最新"})"},
         nothing,
         "已是最新",
         join({kCheckingLines, {"up_to_date 100 已是最新 +info"}})},
        {"no device",
         {offer("1.1.0")},
         [](auto& t) { t.mouse.reset(); },
         "尚未识别目标鼠标，请连接后重试",
         join({kCheckingLines, {"available 100 发现新版本 1.1.0（当前 未知） +info"}})},
        {"no artifact",
         {R"({"update_available":true,"version":"1.1.0"})"},
         nothing,
         "该版本缺少固件文件",
         join({kCheckingLines, {available}})},
        {"download refused",
         {offer("1.1.0")},
         [](auto& t) {
           // Replaces the image route that the loop has already set, so set_up must run after that
           // route is added.
           t.server->route("GET", "/fw/mouse-1.1.0.bin", testkit::Reply::text(404, "gone"));
         },
         "下载固件失败: HTTP 404",
         join({kCheckingLines,
               {available, download_start, "report failed 下载固件失败: HTTP 404",
                "error 100 下载固件失败: HTTP 404"}})},
        {"digest mismatch",
         {offer("1.1.0", wrong_digest)},
         nothing,
         digest_text,
         join({kCheckingLines,
               {available, download_start, downloaded(), "report failed " + digest_text,
                "error 100 " + digest_text}})},
        {"size mismatch",
         {offer("1.1.0", std::nullopt, image.bytes.size() + 1)},
         nothing,
         size_text,
         join({kCheckingLines,
               {available, download_start,
                downloaded(),  // the reply's Content-Length wins over the size
                "report failed " + size_text, "error 100 " + size_text}})},
        {"release withdrawn at the re-check",
         {offer("1.1.0"), R"({})"},
         nothing,
         changed,
         join({flow_to_verified, {"error 100 " + changed, "report aborted " + changed}})},
        {"release changed at the re-check",
         {offer("1.1.0"), offer("1.2.0")},
         nothing,
         changed,
         join({flow_to_verified, {"error 100 " + changed, "report aborted " + changed}})},
        {"re-check failed",
         {offer("1.1.0"), "<503>"},
         nothing,
         "刷写前无法复查固件发布状态：更新服务返回 HTTP 503: busy",
         join({flow_to_verified,
               {"error 100 刷写前无法复查固件发布状态：更新服务返回 HTTP 503: busy",
                "report aborted 刷写前无法复查固件发布状态：更新服务返回 HTTP 503: busy"}})},
        {"rollback reported by the mouse",
         {offer("1.1.0"), offer("1.1.0")},
         [](auto& t) { t.mouse->set_smp_faults({.health = sim::SmpFaults::Health::Unhealthy}); },
         rolled_back,
         join({flow_to_verified,
               {applying},
               kUploadStages,
               {"ota rolled_back 99 " + rolled_back, "rolled_back 99 " + rolled_back,
                "report rolled_back " + rolled_back}})},
        {"another upload holds the link",
         {offer("1.1.0"), offer("1.1.0")},
         [](auto& t) { t.held = parts(*t.engine).ota_lock->try_lock(); },
         "bluetooth error: 已有固件升级任务",
         join({flow_to_verified,
               {applying, "failed 99 bluetooth error: 已有固件升级任务",
                "report failed bluetooth error: 已有固件升级任务"}})},
        {"telemetry off: the same run without a report",
         {offer("1.1.0")},
         [](auto& t) {
           // The download fails as in "download refused", so the only difference in the timeline
           // is the missing report line.
           t.with_state([](EngineInner& s) { s.config.telemetry_enabled = false; });
           t.server->route("GET", "/fw/mouse-1.1.0.bin", testkit::Reply::text(404, "gone"));
         },
         "下载固件失败: HTTP 404",
         join({kCheckingLines, {available, download_start, "error 100 下载固件失败: HTTP 404"}})},
        {"a blank install identity: no report",
         {offer("1.1.0")},
         [](auto& t) {
           // Two spaces rather than an empty string: an identity of nothing but whitespace counts
           // as blank too.
           t.with_state([](EngineInner& s) { s.config.install_id = "  "; });
           t.server->route("GET", "/fw/mouse-1.1.0.bin", testkit::Reply::text(404, "gone"));
         },
         "下载固件失败: HTTP 404",
         join({kCheckingLines, {available, download_start, "error 100 下载固件失败: HTTP 404"}})},
        {"another target version than the image's",
         {offer("2.0.0"), offer("2.0.0")},
         nothing,
         not_confirmed,
         join({kCheckingLines,
               {"available 100 发现新版本 2.0.0（当前 1.0.0） +info", download_start, downloaded(),
                verified, applying},
               kUploadStages,
               {"ota done", "pending_confirmation 99 " + not_confirmed,
                "report pending_confirmation " + not_confirmed}})},
    };
  };
  // This first table only gives the count; its offers are not used.
  const std::size_t case_count = make_cases().size();
  for (std::size_t i = 0; i < case_count; ++i) {
    reset_stalling_service();
    // Copied out, because the table is a temporary that is gone at the end of this statement and a
    // reference into it would dangle.
    const Case c = make_cases()[i];
    SCOPED_TRACE(c.name);
    server->route("GET", "/fw/mouse-1.1.0.bin",
                  testkit::Reply::text(200, std::string(image.bytes.begin(), image.bytes.end())));
    // The first answer serves the check and the second the re-check before flashing. Cases with a
    // single answer end before the re-check.
    for (const auto& answer : c.checks) {
      server->enqueue(answer == "<503>" ? testkit::Reply::text(503, "busy")
                                        : testkit::Reply::text(200, answer));
    }
    // The engine and the mouse must exist before set_up, since cases take the engine's locks,
    // change its state, or set faults on the mouse or remove it.
    start();
    add_mouse();
    c.set_up(*this);
    const auto result = run();
    if (c.error) {
      ASSERT_FALSE(result.answer);
      EXPECT_EQ(result.answer.error(), *c.error);
    } else {
      ASSERT_TRUE(result.answer) << result.answer.error();
      EXPECT_EQ(result.answer->result, "success");
      EXPECT_EQ(result.answer->detail, "鼠标固件更新完成");
      EXPECT_EQ(result.answer->from_version, "1.0.0");
      // The image holds 1.1.0, so the active slot shows that even when the offer said 1.1.0+0+0.
      EXPECT_EQ(transport::active_slot_version(result.answer->slots), "1.1.0");
      ASSERT_EQ(result.reports.size(), 1u);
      const auto& body = result.reports.front().body;
      // Finding the text at position 0 makes this a prefix test: it fixes the order of the members
      // and leaves out the duration, which differs from run to run.
      EXPECT_EQ(body.find(fmt::format(R"({{"install_id":"{}","product":"mouse_fw",)"
                                      R"("from_version":"1.0.0","to_version":"{}",)"
                                      R"("result":"success","error":"","duration_ms":)",
                                      testing::kInstallId, *result.answer->to_version)),
                0u)
          << body;
      EXPECT_EQ(log_count(LogLevel::Success, "mouse_fw 云端固件更新完成: 鼠标固件更新完成"), 1u);
      EXPECT_TRUE(std::filesystem::exists(update::updates_dir() / "mouse-1.1.0.bin"));
    }
    // Compares the whole timeline, so an extra, missing or misplaced status fails the case.
    EXPECT_EQ(result.lines, c.lines);
    // Whatever the outcome, the run must leave the engine disconnected, its audio not paused and
    // its locks free for the next task.
    const auto s = engine->snapshot();
    EXPECT_EQ(s.connection_status, ConnectionStatus::Disconnected);
    EXPECT_FALSE(with_state([](EngineInner& st) { return st.audio_paused; }));
    EXPECT_FALSE(parts(*engine).connection_lock->is_locked());
    // Without this, the two cases that hold a lock would find their own guard in the checks below.
    held.reset();
    EXPECT_FALSE(parts(*engine).ota_lock->is_locked());
    EXPECT_FALSE(parts(*engine).firmware_update_lock->is_locked());
    teardown(*engine);
    mouse.reset();
  }
}

TEST_F(engine_firmware_update, DownloadProgressWithoutContentLengthCountsTheArtifactSize) {
  struct Case {
    const char* name;
    std::uint64_t size;  // in the artifact; 0 skips the size test and counts as a total of 1
  };
  const Case cases[] = {{"the artifact's size", image.bytes.size()}, {"no size", 0}};
  for (const auto& c : cases) {
    const std::uint64_t size = c.size;
    SCOPED_TRACE(c.name);
    reset_stalling_service();
    testkit::Reply body =
        testkit::Reply::text(200, std::string(image.bytes.begin(), image.bytes.end()));
    // A chunked reply carries no Content-Length, so the total has to come from the artifact.
    // Pieces of 100 bytes let progress come in steps.
    body.framing = testkit::Reply::Framing::Chunked;
    body.chunk_bytes = 100;
    server->route("GET", "/fw/mouse-1.1.0.bin", body);
    server->enqueue(testkit::Reply::text(200, offer("1.1.0", std::nullopt, size)));
    // Answers the re-check, so the run downloads and verifies the image but ends before flashing.
    server->enqueue(testkit::Reply::text(500, "stop before the upload"));
    start();
    add_mouse();
    const auto result = run();
    ASSERT_FALSE(result.answer);
    // With a total of 1, any written count is far above 100 percent and the cap below applies from
    // the first line on.
    const std::uint64_t total = size == 0 ? 1 : size;
    std::size_t progress = 0;
    std::uint64_t last_written = 0;
    for (const auto& line : all_download_lines) {
      std::uint64_t written = 0, shown_total = 0;
      unsigned percent = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), "downloading %u 已下载 %lu/%lu B", &percent, &written,
                            &shown_total),
                3)
          << line;
      EXPECT_EQ(shown_total, total);
      EXPECT_GT(written, last_written);
      // Both divisions round down. With 333 of 1000 bytes, 33 * 40 / 100 = 13, so 23 percent is
      // shown; with no size, 100 bytes give 10000, capped to 100, and so 50 percent.
      EXPECT_EQ(percent, 10 + std::min<std::uint64_t>(written * 100 / total, 100) * 40 / 100);
      last_written = written;
      ++progress;
    }
    // Without a single line the loop above would have checked nothing. The last line must also
    // reach the full image, even where the total shown is 1.
    EXPECT_GE(progress, 1u);
    EXPECT_EQ(last_written, image.bytes.size());
    // run() only appends to this list, so lines left here would be checked again against the next
    // case's total.
    all_download_lines.clear();
    teardown(*engine);
    mouse.reset();
  }
}

}  // namespace
}  // namespace kestrival::core::engine
