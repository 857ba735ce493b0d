// One SMP exchange against a peripheral whose answers the test writes fragment by fragment.
#include "kestrival/transport/ble_macos/smp_exchange.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "kestrival/protocol/cbor.hpp"
#include "kestrival/protocol/smp.hpp"
#include "kestrival/testkit/hex_bytes.hpp"
#include "kestrival/testkit/link_timings.hpp"
#include "kestrival/transport/ble_macos/firmware_upload.hpp"
#include "radio_fixture.hpp"

namespace kestrival::transport::ble_macos {
namespace {

using namespace std::chrono_literals;
using testing::cbuuid;
using testkit::hex;
namespace cb = platform::corebluetooth;
namespace smp = protocol::smp;

using testing::kMouseId;

// Takes every write; the test plays the answers.
class SilentSmpServer final : public cb::SimGattServer {
 public:
  cb::SimResponse on_read(cb::LinkId, const cb::CBUUID&) override {
    return cb::SimResponse::fail({cb::kAttReadNotPermitted, "Reading is not permitted."});
  }
  cb::SimResponse on_write(cb::LinkId, const cb::CBUUID&, const cb::Bytes& data, bool) override {
    std::lock_guard lock(mutex);
    writes.push_back(data);
    return cb::SimResponse::ok();
  }
  std::size_t write_count() {
    std::lock_guard lock(mutex);
    return writes.size();
  }

  std::mutex mutex;
  std::vector<cb::Bytes> writes;
};

class smp_exchange : public testing::LiveRadioTest {
 protected:
  smp_exchange() {
    // 200 ms per exchange, 100 ms per notification
    timings = testkit::shortened_link_timings(0.02);
    using P = cb::CBCharacteristicProperties;
    device = add_device({testing::identifier(kMouseId),
                         std::string("Kestrival Mouse"),
                         {{cbuuid(SMP_SERVICE_UUID),
                           {{cbuuid(SMP_CHAR_UUID), P::WriteWithoutResponse | P::Notify}}},
                          {cbuuid(AUDIO_SERVICE_UUID), {{cbuuid(AUDIO_STREAM_UUID), P::Notify}}}}},
                        server);
    device->start_advertising({"Kestrival Mouse", std::nullopt}, 20ms);
  }

  // Opens the link and subscribes the audio stream too, so other values arrive in between.
  SmpLink open() {
    auto link = open_smp_link(root, std::string(kMouseId), timings);
    EXPECT_TRUE(link) << to_string(link.error());
    auto found = link->client.discover_services({SMP_SERVICE_UUID, AUDIO_SERVICE_UUID})
                     .wait(testkit::real_time_limit());
    EXPECT_TRUE(found && *found);
    auto audio = link->client.subscribe(AUDIO_STREAM_UUID).wait(testkit::real_time_limit());
    EXPECT_TRUE(audio && *audio);
    return std::move(*link);
  }

  std::shared_ptr<SilentSmpServer> server = std::make_shared<SilentSmpServer>();
  std::shared_ptr<cb::SimDevice> device;
};

// An image-state answer with seq 7: header 01 00 00 01 00 01 07 00, body {} (A0).
const char* const kAnswer = "01 00 00 01 00 01 07 00 A0";

TEST_F(smp_exchange, PutsFragmentsTogetherAndTakesTheFirstFrameWithTheRequestsSeq) {
  struct Case {
    const char* name;
    std::vector<std::pair<bool, const char*>> notifications;  // (on SMP, hex)
    std::optional<smp::SmpHeader> answer;                     // none: `error` instead
    std::string error{};
  };
  const smp::SmpHeader expected{1, 0, 1, 1, 7, 0};
  const Case cases[] = {
      {"one notification", {{true, kAnswer}}, expected},
      {"split, another characteristic between",
       {{true, "01 00 00 01"}, {false, "01 02"}, {true, "00 01 07 00 A0"}},
       expected},
      {"another seq first", {{true, "01 00 00 01 00 01 06 00 A0"}, {true, kAnswer}}, expected},
      // op, group and id are not compared: the first frame with seq 7 is the answer
      {"another group", {{true, "01 00 00 01 00 00 07 00 A0"}}, smp::SmpHeader{1, 0, 1, 0, 7, 0}},
      {"another id", {{true, "01 00 00 01 00 01 07 01 A0"}}, smp::SmpHeader{1, 0, 1, 1, 7, 1}},
      {"a write response to a read",
       {{true, "03 00 00 01 00 01 07 00 A0"}},
       smp::SmpHeader{3, 0, 1, 1, 7, 0}},
      {"bytes that are no frame first",
       {{true, "07 00 00 01 00 01 07 00 A0"}, {true, kAnswer}},
       expected},
      {"nothing at all", {}, std::nullopt, "bluetooth error: 等待 SMP 响应超时"},
  };
  auto link = open();
  const auto shortened = timings;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the row without an answer waits its limit out; the others may take a loaded while.
    timings = c.answer ? testkit::with_product_answer_limits(shortened) : shortened;
    const auto writes_before = server->write_count();
    auto answer = testkit::run_in_task(root, [&](const sync::Context& ctx) {
      return smp_send_and_recv(ctx, link.client, link.stream, *smp::build_image_list_req(7), 7,
                               timings);
    });
    ASSERT_TRUE(testkit::eventually([&] { return server->write_count() > writes_before; }));
    for (const auto& [on_smp, bytes] : c.notifications) {
      device->notify(cbuuid(on_smp ? SMP_CHAR_UUID : AUDIO_STREAM_UUID), hex(bytes));
    }
    auto got = answer.recv(testkit::real_time_limit());
    ASSERT_TRUE(got);
    if (!c.answer) {
      ASSERT_FALSE(*got);
      EXPECT_EQ(to_string(got->error()), c.error);
    } else {
      ASSERT_TRUE(*got) << to_string(got->error());
      EXPECT_EQ((*got)->header, *c.answer);
      EXPECT_EQ((*got)->body, hex("A0"));
    }
  }
}

TEST_F(smp_exchange, NotificationsThatNeverCompleteAFrameEndAfterTheOverallLimit) {
  // The overall limit is what runs out; a gap between fragments on a loaded machine must not.
  timings.smp_notification = Timings{}.smp_notification;
  auto link = open();
  auto answer = testkit::run_in_task(root, [&](const sync::Context& ctx) {
    return smp_send_and_recv(ctx, link.client, link.stream, *smp::build_image_list_req(9), 9,
                             timings);
  });
  ASSERT_TRUE(testkit::eventually([&] { return server->write_count() > 0; }));
  std::string error;
  for (;;) {  // a fragment every 20 ms keeps each wait short; the frame never completes
    device->notify(cbuuid(SMP_CHAR_UUID), hex("01 00 00 10"));
    auto ready = answer.recv(root.child(20ms));
    if (!ready) continue;
    ASSERT_FALSE(*ready);
    error = to_string(ready->error());
    break;
  }
  EXPECT_EQ(error, "bluetooth error: SMP 响应不完整或序号不匹配");
}

TEST_F(smp_exchange, ADisconnectDuringTheExchangeEndsIt) {
  auto link = open();
  auto answer = testkit::run_in_task(root, [&](const sync::Context& ctx) {
    return smp_send_and_recv(ctx, link.client, link.stream, *smp::build_image_list_req(3), 3,
                             timings);
  });
  ASSERT_TRUE(testkit::eventually([&] { return server->write_count() > 0; }));
  device->disconnect_all(std::nullopt);
  auto got = answer.recv(testkit::real_time_limit());
  ASSERT_TRUE(got && !*got);
  EXPECT_EQ(to_string(got->error()), "bluetooth error: BLE 连接已断开");
}

// Answers every request at once, upload requests with the offset `next_off` gives; other
// requests with an empty map.
class ScriptedSmpServer final : public cb::SimGattServer {
 public:
  explicit ScriptedSmpServer(std::function<std::uint64_t()> next_off)
      : next_off_(std::move(next_off)) {}

  cb::SimResponse on_read(cb::LinkId, const cb::CBUUID&) override {
    return cb::SimResponse::fail({cb::kAttReadNotPermitted, "Reading is not permitted."});
  }
  cb::SimResponse on_write(cb::LinkId link, const cb::CBUUID&, const cb::Bytes& data,
                           bool) override {
    auto request = smp::parse_smp_frame(data);
    auto mouse = device.lock();
    if (!request || !mouse) return cb::SimResponse::ok();
    protocol::cbor::Writer body;
    if (request->header.id == smp::kIdImageUpload) {
      body.map(2);
      body.text("rc");
      body.uint(0);
      body.text("off");
      body.uint(next_off_());
    } else {
      body.map(0);
    }
    auto answer = smp::detail::frame(request->header.op + 1, request->header.group & 0xFF,
                                     request->header.id, request->header.seq, body.data());
    mouse->notify(link, cbuuid(SMP_CHAR_UUID), std::move(*answer));
    return cb::SimResponse::ok();
  }

  std::weak_ptr<cb::SimDevice> device;

 private:
  std::function<std::uint64_t()> next_off_;
};

class smp_upload : public smp_exchange {
 protected:
  // Uploads `image` to a mouse answering upload requests with `next_off`.
  Result<std::vector<smp::ImageSlotInfo>, TransportError> upload(
      const std::vector<std::uint8_t>& image, std::function<std::uint64_t()> next_off) {
    device->remove();
    auto scripted = std::make_shared<ScriptedSmpServer>(std::move(next_off));
    using P = cb::CBCharacteristicProperties;
    auto mouse = add_device({testing::identifier("00000000-1111-4222-8333-444444444444"),
                             std::string("Kestrival Mouse"),
                             {{cbuuid(SMP_SERVICE_UUID),
                               {{cbuuid(SMP_CHAR_UUID), P::WriteWithoutResponse | P::Notify}}}}},
                            scripted);
    scripted->device = mouse;
    mouse->start_advertising({"Kestrival Mouse", std::nullopt}, 20ms);
    OtaProgressCallback record = [this](OtaProgress p) { progress.push_back(std::move(p)); };
    return run_ble_smp_ota(root, image, std::nullopt, record, timings);
  }

  std::vector<OtaProgress> progress;
};

TEST_F(smp_upload, AnOffsetMovingBackAndForthEndsTheUpload) {
  const std::vector<std::uint8_t> image(1000, 0x5A);
  bool advance = true;  // the next chunk's offset and 0 in turn
  auto result = upload(image, [&advance] {
    advance = !advance;
    return advance ? 0 : 128;
  });
  ASSERT_FALSE(result);
  // Only the first answer reaches a new highest offset; each one after it counts.
  const auto limit = upload_regression_limit(image.size());
  EXPECT_EQ(
      to_string(result.error()),
      fmt::format("protocol mismatch: 固件上传偏移反复回退，{} 次未超过已确认的 128 B", limit + 1));
  EXPECT_EQ(progress.size(), 1 + 1 + limit) << "connecting, then each answer but the last";
}

TEST_F(smp_upload, ShortRunsWithoutProgressNeverAddUpToAnEnd) {
  // Each offset is repeated five times before the next one: every run stays within the stall
  // rule, and all of them together exceed the regression limit.
  const std::vector<std::uint8_t> image(20 * 128, 0x5A);
  ASSERT_GT(5 * 20, upload_regression_limit(image.size()));
  std::uint64_t acked = 0;
  int repeats = 0;
  auto result = upload(image, [&] {
    if (++repeats > 5) {
      repeats = 0;
      acked += 128;
    }
    return acked;
  });
  ASSERT_FALSE(result);
  // Every chunk went through; the scripted mouse keeps no slot list.
  EXPECT_EQ(to_string(result.error()),
            "protocol mismatch: 上传完成后未在 B 槽检测到有效 MCUboot 镜像哈希");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().detail, "上传固件至 B 槽: 2560/2560 B");
}

}  // namespace
}  // namespace kestrival::transport::ble_macos
