// Firmware uploads against the simulated mouse's SMP server and boot loader, on scaled timings.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <mutex>

#include "kestrival/protocol/smp.hpp"
#include "kestrival/sim/mouse.hpp"
#include "kestrival/testkit/link_timings.hpp"
#include "kestrival/testkit/mcuboot_image.hpp"
#include "kestrival/transport/ble_macos/firmware_upload.hpp"
#include "kestrival/transport/boot_verification.hpp"
#include "radio_fixture.hpp"

namespace kestrival::transport::ble_macos {
namespace {

using namespace std::chrono_literals;
namespace cb = platform::corebluetooth;
using Bytes = std::vector<std::uint8_t>;
using Slots = std::vector<protocol::smp::ImageSlotInfo>;

const std::string kMouseAddress = "5a1e0b5e-7a6f-4c0d-9e55-766f6c736500";

// The outcome of one upload with every progress report it made, in order.
struct UploadRun {
  Result<Slots, TransportError> result;
  std::vector<OtaProgress> progress;
};

// Prepares short timings and a valid image, which a test may change before it calls add_mouse()
// and then upload(). Both are read when the upload starts, so later changes have no effect on it.
class firmware_upload : public testing::LiveRadioTest {
 protected:
  firmware_upload() {
    // Short limits only where a case waits one out (firmware_fault gives them back).
    timings = testkit::with_product_answer_limits(testkit::shortened_link_timings(0.05));
    // Set after the helpers have built the timings, so it is 10 ms whatever they return.
    timings.worker_tick = 10ms;
    // Version 1.1.0 differs from the 1.0.0 that the simulated mouse falls back to, so the version
    // of the active slot tells which image is running.
    image = testkit::build_mcuboot_image({.body = testkit::pattern_bytes(1000, 7),
                                          .version_major = 1,
                                          .version_minor = 1,
                                          .version_revision = 0});
  }

  // Short enough that a healthy image is up and confirmed before the first read-back. late_answer
  // has to stay above the shortened answer limits, or the late answer would arrive in time and its
  // case would not time out.
  static sim::MouseConfig mouse_config() {
    sim::MouseConfig config;
    config.timings.advertising_interval = 20ms;
    config.timings.boot_time = 200ms;
    config.timings.swap_time = 100ms;
    config.timings.reset_delay = 20ms;
    config.timings.confirm_delay = 300ms;
    config.timings.fail_delay = 300ms;
    config.timings.late_answer = 400ms;
    return config;
  }

  // Keeps the mouse in the fixture so that it lives through the upload, and returns it so that
  // faults can be set before the upload begins.
  std::shared_ptr<sim::SimMouse> add_mouse(sim::MouseConfig config = mouse_config()) {
    mouse = sim::SimMouse::create(*radio, std::move(config));
    return mouse;
  }

  UploadRun upload(std::optional<std::string> target = kMouseAddress) {
    std::vector<OtaProgress> progress;
    // Refers to the local vector, which is moved out after the call, so reports must not arrive
    // once run_ble_smp_ota has returned.
    OtaProgressCallback record = [&progress](OtaProgress p) { progress.push_back(std::move(p)); };
    auto result = run_ble_smp_ota(root, image.bytes, target, record, timings);
    return {std::move(result), std::move(progress)};
  }

  void TearDown() override {
    // The mouse was created on the fixture's radio, so it is released before the base class tears
    // down.
    mouse.reset();
    testing::LiveRadioTest::TearDown();
  }

  // Reports up to the end of the fixed wait.
  std::size_t fixed_reports() const { return 1 + (image.bytes.size() + 127) / 128 + 2 + 33; }

  // Replaced by tests that need a longer image or one that is not valid; the expected report count
  // follows its size.
  testkit::McubootImage image;
  // Null until add_mouse() is called; the test of a too short image runs without one.
  std::shared_ptr<sim::SimMouse> mouse;
};

// The shape of the reports that follow the fixed wait, chosen by each BootCase and checked by
// expect_read_back.
enum class Tail {
  Done,             // "done" at once
  RetriesThenDone,  // failed read-back attempts, then "done"
  Retries,          // failed read-back attempts only, the last one's text being the error
  None,             // nothing: a rollback ends the read-back at its first answer
};

// Reports from "connecting" to the last of the fixed wait: the same in every run that resets.
void expect_upload_progress(const std::vector<OtaProgress>& progress, std::size_t image_len) {
  std::vector<OtaProgress> expected{{"connecting", 2, "正在连接 Kestrival Mouse BLE SMP 服务…"}};
  // One report per 128-byte chunk, the last cut to the image's length. For 1000 bytes, the first
  // gives 5 + 128 * 80 / 1000 = 15 percent; at offset 1024 the position becomes 1000, which gives
  // 85 and ends the loop. A length that is a multiple of 128 gets no extra report. The length must
  // not be zero, as it is the divisor.
  for (std::size_t off = 128;; off += 128) {
    const auto at = std::min(off, image_len);
    expected.push_back({"uploading", static_cast<std::uint8_t>(5 + at * 80 / image_len),
                        fmt::format("上传固件至 B 槽: {}/{} B", at, image_len)});
    if (at == image_len) break;
  }
  expected.push_back({"testing", 88, "标记新镜像为 Test 试运行模式（严禁直接永久确认）…"});
  expected.push_back({"rebooting", 92, "正在重启鼠标并由 MCUboot 校验 Ed25519 签名与交换镜像…"});
  // Integer division keeps the percentage at 92 for i = 1 to 4, moves it to 93 at i = 5 and
  // reaches 99 only at i = 33.
  for (int i = 1; i <= 33; ++i) {
    expected.push_back(
        {"confirming", static_cast<std::uint8_t>(92 + 7 * i / 33),
         fmt::format("等待新固件启动健康检查并自动确认 ({}/33 秒)…如异常将自动回退旧版", i)});
  }
  // Guards the range taken from progress below. As this is a helper, a failure returns to the
  // calling test, which carries on.
  ASSERT_GE(progress.size(), expected.size());
  EXPECT_EQ(std::vector<OtaProgress>(progress.begin(), progress.begin() + expected.size()),
            expected);
}

// The text when the read-back's own time window runs out. The outer limit test relies on it to
// show that this window was not what ended the run.
const std::string kReadBackTimedOut = "固件待确认：回读设备超时";

// Takes only the reports after the fixed wait. The error text matters for Retries alone; the other
// kinds ignore it.
void expect_read_back(const std::vector<OtaProgress>& tail, Tail kind,
                      const std::optional<std::string>& error) {
  const OtaProgress done{"done", 100, "目标固件已启动并由设备确认"};
  switch (kind) {
    case Tail::Done:
      EXPECT_EQ(tail, std::vector<OtaProgress>{done});
      return;
    case Tail::None:
      EXPECT_TRUE(tail.empty());
      return;
    case Tail::RetriesThenDone:
      // At least one failed attempt has to come before the final report; otherwise the slow boot
      // would not have been noticed.
      ASSERT_GE(tail.size(), 2u);
      EXPECT_EQ(tail.back(), done);
      for (std::size_t i = 0; i + 1 < tail.size(); ++i) {
        EXPECT_EQ(tail[i].stage, "confirming");
        EXPECT_EQ(tail[i].percent, 99);
        // rfind from position 0 can match only at the start, so this tests the prefix. The reason
        // after it is left open.
        EXPECT_EQ(tail[i].detail.rfind("固件待确认：", 0), 0u) << tail[i].detail;
      }
      return;
    case Tail::Retries:
      // Also needed for the call to back() below.
      ASSERT_FALSE(tail.empty());
      for (const auto& p : tail) {
        EXPECT_EQ(p.stage, "confirming");
        EXPECT_EQ(p.percent, 99);
      }
      // The reason of the attempts; the last attempt may instead be cut by the window's end.
      EXPECT_TRUE(std::any_of(tail.begin(), tail.end(),
                              [&](const OtaProgress& p) { return p.detail == error; }));
      // An empty optional equals no string, so a case of this kind must give its error text.
      EXPECT_TRUE(tail.back().detail == error || tail.back().detail == kReadBackTimedOut)
          << tail.back().detail;
      return;
  }
}

// No mouse is added, so the refusal must come from the length check and not from a failed search.
// The 63 bytes must be turned down before even the "connecting" report.
TEST_F(firmware_upload, AnImageTooShortIsRefusedBeforeAnyReport) {
  std::vector<OtaProgress> progress;
  OtaProgressCallback record = [&progress](OtaProgress p) { progress.push_back(std::move(p)); };
  const Bytes short_image(63, 0);
  auto result = run_ble_smp_ota(root, short_image, std::nullopt, record, timings);
  ASSERT_FALSE(result);
  EXPECT_EQ(to_string(result.error()), "protocol mismatch: 固件镜像文件无效或过小");
  EXPECT_TRUE(progress.empty());
}

// A case's name as a test name: letters and digits, the rest as underscores.
std::string test_name(std::string_view name) {
  // GoogleTest accepts only letters, digits and underscores here, and names must be unique within
  // a suite. "reset not answered" becomes "reset_not_answered"; two names that differ only in
  // punctuation would collide. The cast is needed because isalnum is undefined for negative char
  // values.
  std::string out(name);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
      '_');
  return out;
}

using MouseSetUp = std::function<void(sim::MouseConfig&, sim::SmpFaults&)>;

// One way the restart after an upload can go. set_up changes the configuration and the faults
// before the mouse exists.
struct BootCase {
  const char* name;
  MouseSetUp set_up;
  std::optional<std::string> error;  // display text; none: done
  Tail tail;                         // the reports after the 33 of the fixed wait
  std::string running_version;       // of the active slot afterwards; empty: not checked
};

std::vector<BootCase> boot_cases() {
  using Health = sim::SmpFaults::Health;
  // "never confirms" and "bad signature" end with the same error, and only the running version
  // separates them: 1.1.0 runs unconfirmed in the first, while 1.0.0 was never replaced in the
  // second. A rollback is final at the first read-back, whereas an unconfirmed target is read
  // again until the time runs out. The 2200 ms boot outlasts the fixed wait, which forces failed
  // attempts before success.
  return {
      {"healthy image", [](sim::MouseConfig&, sim::SmpFaults&) {}, std::nullopt, Tail::Done,
       "1.1.0"},
      {"reset not answered", [](sim::MouseConfig&, sim::SmpFaults& f) { f.answer_reset = false; },
       std::nullopt, Tail::Done, "1.1.0"},
      {"slow boot", [](sim::MouseConfig& c, sim::SmpFaults&) { c.timings.boot_time = 2200ms; },
       std::nullopt, Tail::RetriesThenDone, "1.1.0"},
      {"unhealthy image",
       [](sim::MouseConfig&, sim::SmpFaults& f) { f.health = Health::Unhealthy; },
       "固件已回退：设备运行此前的已确认镜像 1.0.0", Tail::None, "1.0.0"},
      {"never confirms",
       [](sim::MouseConfig&, sim::SmpFaults& f) { f.health = Health::NeverConfirms; },
       "固件待确认：目标镜像尚未成为已确认的活动镜像", Tail::Retries, "1.1.0"},
      {"bad signature", [](sim::MouseConfig&, sim::SmpFaults& f) { f.bad_signature = true; },
       "固件待确认：目标镜像尚未成为已确认的活动镜像", Tail::Retries, "1.0.0"},
      {"never comes back", [](sim::MouseConfig&, sim::SmpFaults& f) { f.never_back = true; },
       "固件待确认：回读设备超时", Tail::Retries, ""},
  };
}

// Each outcome is a test of its own: each waits out the fixed wait after the reset, so side by
// side they take the time of one.
class firmware_boot : public firmware_upload, public ::testing::WithParamInterface<BootCase> {};

// Runs one whole upload, then checks the result, the fixed reports, the read-back's reports and
// the image left running.
TEST_P(firmware_boot, Outcome) {
  const auto& c = GetParam();
  auto config = mouse_config();
  sim::SmpFaults faults;
  c.set_up(config, faults);
  // The faults must be in place before the upload sends its first request.
  add_mouse(config)->set_smp_faults(faults);
  const auto run = upload();
  // Cuts off the fixed reports. An image of 1100 bytes has 9 chunks, so the count is 1 + 9 + 2 +
  // 33 = 45. The minimum leaves an empty tail when a run ended early, instead of going past the
  // end.
  const auto tail = std::vector<OtaProgress>(
      run.progress.begin() + std::min(run.progress.size(), fixed_reports()), run.progress.end());
  if (c.error) {
    ASSERT_FALSE(run.result);
    // After failed read-backs the result is the last one's reason, the one reported last.
    EXPECT_EQ(to_string(run.result.error()),
              c.tail == Tail::Retries && !tail.empty() ? tail.back().detail : *c.error);
  } else {
    ASSERT_TRUE(run.result) << to_string(run.result.error());
  }
  expect_upload_progress(run.progress, image.bytes.size());
  expect_read_back(tail, c.tail, c.error);
  // A successful upload returns the slots it read back. After a failure there are none, so the
  // simulated mouse is asked directly.
  if (run.result) {
    EXPECT_EQ(active_slot_version(*run.result), c.running_version);
  } else if (!c.running_version.empty()) {
    std::vector<protocol::smp::ImageSlotInfo> slots;
    for (const auto& s : mouse->image_slots()) {
      // Filled by position, so the order must follow the fields of ImageSlotInfo.
      slots.push_back({s.slot, s.version, s.hash, s.active, s.confirmed, s.pending, s.bootable});
    }
    EXPECT_EQ(active_slot_version(slots), c.running_version);
  }
}

// Each case can be run alone, for example as BootOutcomes/firmware_boot.Outcome/healthy_image.
INSTANTIATE_TEST_SUITE_P(BootOutcomes, firmware_boot, ::testing::ValuesIn(boot_cases()),
                         [](const auto& info) { return test_name(info.param.name); });

// Searches all requests the mouse received for the triple of group, id and operation that makes up
// a reset.
bool reset_sent(const sim::SimMouse& mouse) {
  const auto requests = mouse.smp_requests();
  return std::find(requests.begin(), requests.end(), sim::SimMouse::SmpRequest{0, 5, 2}) !=
         requests.end();
}

// One fault during the upload or the checks after it. An error here also means that the mouse must
// not have been reset.
struct FaultCase {
  const char* name;
  MouseSetUp set_up;
  std::optional<std::string> error;  // display text; none: the upload goes through
  // Uploads patterned bytes without MCUboot structure. The transfer itself works, and the missing
  // slot hash is what stops the run.
  bool not_an_image = false;
};

const std::string kNoAnswer = "bluetooth error: 等待 SMP 响应超时";

// Cases with an error must stop before the reset; those without one must recover and finish. An
// answer lacking "off" counts as no progress, so it ends as a stall at 0. An offset beyond the
// length ends the transfer early and is caught by the slot check. Sixteen bytes per request is
// slow but still moves forward, so it must not count as a stall.
std::vector<FaultCase> fault_cases() {
  return {
      {"old firmware without the SMP service", [](auto& c, auto&) { c.features.smp = false; },
       "protocol mismatch: 设备未暴露 MCUmgr SMP 服务（请先通过 SWD 刷入带 MCUboot 的 OTA 固件）"},
      {"stall", [](auto&, auto& f) { f.stall_at = 256; },
       "protocol mismatch: 固件上传偏移停滞于 256 B（重试超过上限）"},
      {"answers without off", [](auto&, auto& f) { f.omit_off = true; },
       "protocol mismatch: 固件上传偏移停滞于 0 B（重试超过上限）"},
      {"rc at a chunk", [](auto&, auto& f) { f.rc_at_chunk = 3; },
       "protocol mismatch: 设备拒绝固件分片 (rc=10)"},
      {"silence", [](auto&, auto& f) { f.silent_at_chunk = 2; }, kNoAnswer},
      {"late answer", [](auto&, auto& f) { f.late_at_chunk = 2; }, kNoAnswer},
      {"corrupt answer", [](auto&, auto& f) { f.corrupt_at_chunk = 1; },
       "protocol mismatch: 解析 SMP Upload 响应失败: unexpected end of input"},
      {"offset beyond the length", [](auto&, auto& f) { f.beyond_len_at_chunk = 2; },
       "protocol mismatch: 上传完成后未在 B 槽检测到有效 MCUboot 镜像哈希"},
      {"no slot hash", [](auto&, auto&) {},
       "protocol mismatch: 上传完成后未在 B 槽检测到有效 MCUboot 镜像哈希", true},
      {"hash mismatch", [](auto&, auto& f) { f.wrong_slot_hash = true; },
       "protocol mismatch: B 槽镜像哈希与选定文件不符"},
      {"not pending after the test mark", [](auto&, auto& f) { f.test_without_pending = true; },
       "protocol mismatch: 设备未将 B 槽置为 pending 状态，已中止重启以避免空升级"},
      {"test mark answered with another hash",
       [](auto&, auto& f) { f.test_answer_other_hash = true; },
       "protocol mismatch: 设备未将 B 槽置为 pending 状态，已中止重启以避免空升级"},
      {"test mark refused", [](auto&, auto& f) { f.test_rc = 3; },
       "protocol mismatch: 设备拒绝标记 Test 试运行 (rc=3)"},
      {"image state refused", [](auto&, auto& f) { f.state_rc = 8; },
       "protocol mismatch: 读取镜像槽状态失败 (rc=8)"},
      {"maximum write below the first frame", [](auto& c, auto&) { c.smp.max_write = 150; },
       kNoAnswer},
      {"rewind",
       [](auto&, auto& f) {
         f.rewind_at_chunk = 4;
         // Goes back to the end of the first 128-byte chunk; everything after it has to be sent
         // again.
         f.rewind_to = 128;
       },
       std::nullopt},
      {"wrong sequence number first", [](auto&, auto& f) { f.wrong_seq_at_chunk = 2; },
       std::nullopt},
      {"16 bytes acknowledged per request", [](auto&, auto& f) { f.take_per_chunk = 16; },
       std::nullopt},
      {"rewind to the start near the end",
       [](auto&, auto& f) {
         f.rewind_at_chunk = 7;
         // Sends the whole image again from the start, so a smaller offset must be followed and
         // not taken for an error.
         f.rewind_to = 0;
       },
       std::nullopt},
      {"answers split over MTU 23", [](auto& c, auto&) { c.smp.mtu = 23; }, std::nullopt},
      {"answers without rc", [](auto&, auto& f) { f.omit_rc = true; }, std::nullopt},
  };
}

// Each fault is a test of its own, so that the waits for answers that never come run side by side.
class firmware_fault : public firmware_upload, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(firmware_fault, Outcome) {
  const auto& c = GetParam();
  if (c.not_an_image) image = testkit::McubootImage{testkit::pattern_bytes(1000, 3), 0, {}};
  // An empty error never equals the text, so cases that should succeed keep the longer limits.
  // Only the two SMP answer limits are shortened.
  if (c.error == kNoAnswer) {  // the answer's limits are what these cases run out
    const auto shortened = testkit::shortened_link_timings(0.05);
    timings.smp_request = shortened.smp_request;
    timings.smp_notification = shortened.smp_notification;
  }
  auto config = mouse_config();
  sim::SmpFaults faults;
  c.set_up(config, faults);
  add_mouse(config)->set_smp_faults(faults);
  const auto run = upload();
  if (c.error) {
    ASSERT_FALSE(run.result);
    EXPECT_EQ(to_string(run.result.error()), *c.error);
    // An image that failed a check must never be booted, so a failed run may not have sent the
    // reset.
    EXPECT_FALSE(reset_sent(*mouse));
    // back() relies on at least the "connecting" report, which even the case without the SMP
    // service has to produce.
    EXPECT_NE(run.progress.back().stage, "rebooting");
  } else {
    ASSERT_TRUE(run.result) << to_string(run.result.error());
    EXPECT_TRUE(reset_sent(*mouse));
    EXPECT_EQ(run.progress.back(), (OtaProgress{"done", 100, "目标固件已启动并由设备确认"}));
  }
}

INSTANTIATE_TEST_SUITE_P(UploadFaults, firmware_fault, ::testing::ValuesIn(fault_cases()),
                         [](const auto& info) { return test_name(info.param.name); });

// Follows the numbers over one long upload and checks that the requests come in the required
// order.
TEST_F(firmware_upload, EveryRequestTakesTheNextSequenceNumberAndTheyWrapAfter255) {
  // More than 256 requests, so the numbers run past 255 to 0.
  image = testkit::build_mcuboot_image({.body = testkit::pattern_bytes(300 * 128, 5),
                                        .version_major = 1,
                                        .version_minor = 2,
                                        .version_revision = 0});
  add_mouse();
  const auto run = upload();
  ASSERT_TRUE(run.result) << to_string(run.result.error());
  // Rounded up, so 38400 bytes would make 300 chunks and a single byte more makes 301.
  const auto chunks = (image.bytes.size() + 127) / 128;
  const auto requests = mouse->smp_requests();
  // The link check, one request per chunk, the image list, the test mark and the reset; then
  // the read-back's image lists, each on a link of its own starting at 1.
  const auto upload_requests = 1 + chunks + 3;
  // Strictly more, so that at least one read-back request exists and the indexes used below are
  // valid.
  ASSERT_GT(requests.size(), upload_requests);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    // Index 254 carries 255, index 255 wraps to 0 and index 256 carries 1.
    EXPECT_EQ(requests[i].seq, i < upload_requests ? static_cast<std::uint8_t>(1 + i) : 1);
  }
  namespace smp = protocol::smp;
  // These expected values leave out the sequence number. The first and last chunk requests carry
  // different numbers yet must both equal the same value, so the comparison has to ignore it.
  const sim::SimMouse::SmpRequest list{smp::kGroupImage, smp::kIdImageState, smp::kOpRead};
  const sim::SimMouse::SmpRequest chunk{smp::kGroupImage, smp::kIdImageUpload, smp::kOpWrite};
  const sim::SimMouse::SmpRequest mark{smp::kGroupImage, smp::kIdImageState, smp::kOpWrite};
  const sim::SimMouse::SmpRequest reset{smp::kGroupOs, smp::kIdOsReset, smp::kOpWrite};
  EXPECT_EQ(requests[0], list);
  EXPECT_EQ(requests[1], chunk);
  // Chunks occupy indexes 1 to chunks, so this is the last of them.
  EXPECT_EQ(requests[chunks], chunk);
  EXPECT_EQ(requests[chunks + 1], list);
  EXPECT_EQ(requests[chunks + 2], mark);
  EXPECT_EQ(requests[chunks + 3], reset);
  EXPECT_EQ(requests.back(), list);
  expect_upload_progress(run.progress, image.bytes.size());
}

// The mouse stays away after the reset, so no confirmation can finish the run before the limit
// does.
TEST_F(firmware_upload, TheWholeRunEndsAtItsOuterLimit) {
  // The limit also appears in the expected error text as whole seconds, so the two have to change
  // together.
  timings.firmware_total = 1s;  // ends inside the fixed wait after the reset
  auto config = mouse_config();
  sim::SmpFaults faults;
  faults.never_back = true;
  add_mouse(config)->set_smp_faults(faults);
  const auto run = upload();
  ASSERT_FALSE(run.result);
  EXPECT_EQ(to_string(run.result.error()), "bluetooth error: 固件升级超过总时限（1 秒），已中止");
  // Ended by the outer limit, before the read-back's own limit ran out.
  EXPECT_TRUE(std::none_of(run.progress.begin(), run.progress.end(),
                           [](const OtaProgress& p) { return p.detail == kReadBackTimedOut; }));
}

// Both slots hold the same image, so a matching hash or version before the restart must not be
// taken as completion.
TEST_F(firmware_upload, UploadingTheRunningImageBootsItAgainConfirmed) {
  auto config = mouse_config();
  // Set before add_mouse(), which creates the mouse from this configuration.
  config.smp.running_image = image.bytes;
  add_mouse(config);
  const auto run = upload();
  ASSERT_TRUE(run.result) << to_string(run.result.error());
  EXPECT_EQ(active_slot_version(*run.result), "1.1.0");
  // The version is 1.1.0 before and after, so only the reset request shows that the upload went
  // through its restart.
  EXPECT_TRUE(reset_sent(*mouse));
}

}  // namespace
}  // namespace kestrival::transport::ble_macos
