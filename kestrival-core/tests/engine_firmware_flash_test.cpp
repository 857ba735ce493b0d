// Flashing an image file into the simulated mouse through the engine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "engine_firmware_fixture.hpp"
#include "engine_lifetime.hpp"

namespace kestrival::core::engine {
namespace {

using testing::FirmwareFlowFixture;
using Lines = std::vector<std::string>;

class engine_firmware_flash : public FirmwareFlowFixture {
 protected:
  std::filesystem::path write_image() {
    const auto path = dir / "mouse.bin";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, and the
    // engine finds a complete file at the returned path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes.data()),
               static_cast<std::streamsize>(image.bytes.size()));
    return path;
  }
};

TEST_F(engine_firmware_flash, RefusedBeforeTheUploadLeavesNoTraceAndNoLock) {
  start();
  add_mouse();
  const auto fifo = dir / "pipe.bin";
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so the
  // flash has to refuse it by file type without waiting.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto huge = dir / "huge.bin";
  std::ofstream(huge).close();
  // One byte above the limit, the smallest size that must be refused.
  std::filesystem::resize_file(huge, kMaxFirmwareImageBytes + 1);  // sparse
  std::filesystem::create_directories(dir / "folder.bin");

  struct Case {
    const char* name;
    std::filesystem::path path;
    bool busy;
    std::string error;
  };
  const std::string unreadable = "protocol mismatch: 读取固件文件失败：";
  // The busy case uses a valid image, so the held lock is its only reason to fail. /dev/zero never
  // reaches an end, so it too must be refused by type and not by reading it.
  const Case cases[] = {
      {"another upload runs", write_image(), true, "bluetooth error: 已有固件升级任务"},
      {"missing", dir / "missing.bin", false,
       unreadable + "No such file or directory (os error 2)"},
      {"a FIFO", fifo, false, unreadable + "not a regular file"},
      {"a folder", dir / "folder.bin", false, unreadable + "not a regular file"},
      {"a device", "/dev/zero", false, unreadable + "not a regular file"},
      {"too large", huge, false,
       unreadable + fmt::format("file is larger than {} bytes", kMaxFirmwareImageBytes)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto logs_before = engine->snapshot().logs.size();
    // One engine serves all cases, so the queue is emptied and the log length noted first;
    // anything new then comes from this call.
    drain_events();
    std::optional<sync::OpLock::Guard> held;
    // Holds the lock as a running upload would.
    if (c.busy) held = parts(*engine).ota_lock->try_lock();
    auto flashed = start_ble_ota(*engine, ctx(), c.path.string());
    ASSERT_FALSE(flashed);
    EXPECT_EQ(transport::to_string(flashed.error()), c.error);
    EXPECT_TRUE(drain_events().empty());
    const auto s = engine->snapshot();
    EXPECT_EQ(s.logs.size(), logs_before);
    EXPECT_EQ(s.last_error, std::nullopt);
    EXPECT_EQ(s.connection_status, ConnectionStatus::Disconnected);
    EXPECT_FALSE(parts(*engine).connection_lock->is_locked());
    // The test's own guard must go first, or the busy case would find the lock still taken. In the
    // other cases the optional is empty and this does nothing.
    held.reset();
    EXPECT_FALSE(parts(*engine).ota_lock->is_locked());
  }
  // The mouse was on the radio throughout, so an empty list means no refusal got as far as talking
  // to it.
  EXPECT_TRUE(mouse->smp_requests().empty());
}

TEST_F(engine_firmware_flash, ASuccessAnswersTheSlotsWithTheAudioPausedMeanwhile) {
  start();
  add_mouse();
  auto flashed = start_ble_ota(*engine, ctx(), write_image().string());
  ASSERT_TRUE(flashed) << transport::to_string(flashed.error());
  // Fatal, because front() on an empty list is undefined.
  ASSERT_FALSE(flashed->empty());
  const auto& running = flashed->front();
  EXPECT_EQ(running.slot, 0u);
  EXPECT_EQ(running.version, "1.1.0");
  EXPECT_TRUE(running.active);
  EXPECT_TRUE(running.confirmed);
  // The hash ties the running slot to the very image that was written, which the version alone
  // would not prove.
  EXPECT_EQ(running.hash, image.hash);

  // Drained once and kept, since both the statuses and the stages are read from the same events.
  auto events = drain_events();
  EXPECT_EQ(connection_statuses(events), (Lines{"ota", "disconnected"}));
  std::vector<std::string> stages;
  for (const auto& e : events) {
    if (const auto* o = std::get_if<CoreEvent::OtaProgress>(&e.value)) {
      // Folds runs of equal stages, so many progress steps of one upload count as a single
      // "uploading".
      if (stages.empty() || stages.back() != o->progress.stage) stages.push_back(o->progress.stage);
    }
  }
  EXPECT_EQ(stages,
            (Lines{"connecting", "uploading", "testing", "rebooting", "confirming", "done"}));
  EXPECT_EQ(log_count(LogLevel::Success, "已核对设备、活动镜像哈希和固件自确认状态"), 1u);
  EXPECT_EQ(engine->snapshot().last_error, std::nullopt);
  EXPECT_FALSE(parts(*engine).ota_lock->is_locked());
}

TEST_F(engine_firmware_flash, AFailedUploadEndsWithItsStageTheLastPercentAndLastError) {
  struct Case {
    const char* name;
    sim::MouseFeatures features;
    sim::SmpFaults faults;
    std::string final_progress;  // "ota {stage} {percent} {detail}"
  };
  const std::string no_smp =
      "protocol mismatch: 设备未暴露 MCUmgr SMP 服务（请先通过 SWD 刷入带 MCUboot 的 OTA 固件）";
  const std::string rolled_back = "固件已回退：设备运行此前的已确认镜像 1.0.0";
  // The percent is the last one reached: without the SMP service the flash stops at 2, while a
  // rollback shows only at 99, after the upload and the reboot.
  const Case cases[] = {
      {"no SMP service", {.smp = false}, {}, "ota failed 2 " + no_smp},
      {"rolled back",
       {},
       {.health = sim::SmpFaults::Health::Unhealthy},
       "ota rolled_back 99 " + rolled_back},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    auto config = mouse_config();
    config.features = c.features;
    // Features belong to the config the mouse is created with, whereas faults are set on the
    // finished mouse.
    add_mouse(config).set_smp_faults(c.faults);
    auto flashed = start_ble_ota(*engine, ctx(), write_image().string());
    ASSERT_FALSE(flashed);
    const std::string text = transport::to_string(flashed.error());
    const auto lines = timeline();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.final_progress);
    const auto s = engine->snapshot();
    // The returned error, last_error and exactly one warning must carry the same text.
    EXPECT_EQ(s.last_error, text);
    EXPECT_EQ(log_count(LogLevel::Warn, text), 1u);
    EXPECT_EQ(s.connection_status, ConnectionStatus::Disconnected);
    EXPECT_FALSE(parts(*engine).ota_lock->is_locked());
    EXPECT_FALSE(parts(*engine).connection_lock->is_locked());
    teardown(*engine);
    mouse.reset();
  }
}

}  // namespace
}  // namespace kestrival::core::engine
