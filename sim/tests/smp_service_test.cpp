/*
 * Runs a simulated mouse on a simulated radio and talks SMP to it as a Bluetooth central, checking
 * image listing, upload, test marks, resets and the faults the mouse can be told to show. A
 * request goes out as a write without response; the answer returns as notifications, which the
 * probe queues on a channel and the fixture joins until they parse as one frame. Setup callbacks
 * share that channel as one-byte markers, so setup has to consume them before the first request.
 * Simulated time moves when a test advances the manual clock, while waits on the channel are
 * bounded by real time.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kestrival/base/sync/mpsc.hpp"
#include "kestrival/protocol/cbor.hpp"
#include "kestrival/protocol/smp.hpp"
#include "kestrival/sim/mouse.hpp"
#include "kestrival/testkit/hex_bytes.hpp"
#include "kestrival/testkit/mcuboot_image.hpp"
#include "kestrival/testkit/threads.hpp"
#include "kestrival/transport/gatt_identifiers.hpp"

namespace kestrival::sim {
namespace {

namespace smp = protocol::smp;
using testkit::hex;

cb::CBUUID cbuuid(const crypto::Uuid& u) {
  return cb::CBUUID::from_bytes(u.bytes);
}

// A central that talks SMP to the mouse: every notification of the SMP characteristic lands on
// a channel as its bytes.
class SmpProbe final : public cb::CBCentralManagerDelegate, public cb::CBPeripheralDelegate {
 public:
  // The channel hands out both ends at once, so the members are optionals that start empty and are
  // filled here, before the probe can serve as a delegate.
  SmpProbe() {
    auto [tx, rx] = sync::mpsc::channel<Bytes>();
    tx_.emplace(std::move(tx));
    rx_.emplace(std::move(rx));
  }
  void central_manager_did_update_state(cb::CBCentralManager&) override { signal(); }
  void did_connect_peripheral(cb::CBCentralManager&,
                              const std::shared_ptr<cb::CBPeripheral>&) override {
    signal();
  }
  void did_disconnect_peripheral(cb::CBCentralManager&, const std::shared_ptr<cb::CBPeripheral>&,
                                 const std::optional<cb::CBError>&) override {
    // Counted, not signalled: a marker left on the channel would be joined to the front of the
    // next answer, or would pass for the connect callback when open() runs again after a reboot.
    disconnects.fetch_add(1);
  }
  void did_discover_services(cb::CBPeripheral&, const std::optional<cb::CBError>&) override {
    signal();
  }
  void did_discover_characteristics_for_service(cb::CBPeripheral&,
                                                const std::shared_ptr<cb::CBService>&,
                                                const std::optional<cb::CBError>&) override {
    signal();
  }
  void did_update_notification_state_for_characteristic(
      cb::CBPeripheral&, const std::shared_ptr<cb::CBCharacteristic>&,
      const std::optional<cb::CBError>&) override {
    signal();
  }
  // A characteristic without a value becomes an empty part, which adds no bytes to the frame being
  // joined but still counts as a notification.
  void did_update_value_for_characteristic(cb::CBPeripheral&,
                                           const std::shared_ptr<cb::CBCharacteristic>& c,
                                           const std::optional<cb::CBError>&) override {
    (void)tx_->send(c->value().value_or(Bytes{}));
  }

  // The next notification, or none within a real-time limit.
  std::optional<Bytes> next(std::chrono::seconds limit = std::chrono::seconds(5)) {
    // A limit of zero asks whether something is queued already. Tests use it after wait_idle() to
    // show that the mouse sent nothing, without waiting out the default five seconds.
    auto got = rx_->recv(testkit::real_time_limit(limit));
    return got ? std::optional(std::move(*got)) : std::nullopt;
  }
  void signal() { (void)tx_->send(Bytes{0xEE}); }  // a callback other than a value

  // Atomic because callbacks can run on the manager's dispatch queue while the test thread reads
  // the count.
  std::atomic<int> disconnects{0};

 private:
  std::optional<sync::mpsc::Sender<Bytes>> tx_;
  std::optional<sync::mpsc::Receiver<Bytes>> rx_;
};

// body_bytes is the body alone and the finished image is larger, so tests take lengths from the
// built bytes. With major 2 the version reads 2.2.3, which sets it apart from the running 1.0.0.
testkit::McubootImage image_of(std::size_t body_bytes, std::uint8_t major = 2) {
  return testkit::build_mcuboot_image(
      {.body = testkit::pattern_bytes(body_bytes, 7), .version_major = major});
}

struct SmpTest : testkit::ManualClockTest {
  // Releases the users of the radio before the radio itself, and all of them before the base
  // fixture ends. Tests that loop over cases also call this at the end of a round so that start()
  // can build a fresh set; the later call by the framework then finds these pointers empty.
  void TearDown() override {
    peripheral.reset();
    manager.reset();
    mouse.reset();
    install.reset();
    radio.reset();
    testkit::ManualClockTest::TearDown();
  }

  // Each start makes a new probe, so neither queued markers nor the disconnect count carry over
  // from an earlier round. The radio has to settle before the manager is created, and the state
  // marker is taken before open() waits for its own.
  void start(MouseConfig config = {}) {
    probe = std::make_shared<SmpProbe>();
    radio = cb::SimRadio::create(clock).value();
    install.emplace(radio);
    mouse = SimMouse::create(*radio, std::move(config));
    ASSERT_TRUE(radio->wait_idle());
    manager = cb::CBCentralManager::create(probe, cb::DispatchQueue::create("kestrival.smp"));
    ASSERT_TRUE(probe->next());  // the state
    open();
  }

  // Connects, discovers the SMP characteristic and subscribes to it.
  void open() {
    // The peripheral is fetched by its known identifier, so no scan is needed and no discovery
    // callbacks occur. After a reset a test calls open() again on the same manager to get a new
    // connection and characteristic.
    peripheral = manager->retrieve_peripherals_with_identifiers({mouse->identifier()}).at(0);
    manager->connect_peripheral(peripheral);
    ASSERT_TRUE(probe->next());
    // The discovery and notification callbacks go to the peripheral's delegate, not the manager's,
    // so it must be set before the first discovery or the waits below would run out.
    peripheral->set_delegate(probe);
    // Filtering by the SMP service is what lets the code below take the first service in the list.
    peripheral->discover_services(std::vector<cb::CBUUID>{cbuuid(transport::SMP_SERVICE_UUID)});
    ASSERT_TRUE(probe->next());
    peripheral->discover_characteristics(std::nullopt, peripheral->services()->at(0));
    ASSERT_TRUE(probe->next());
    characteristic = peripheral->services()->at(0)->characteristics()->at(0);
    // Answers arrive as notifications, so the subscription has to be confirmed before the first
    // request is written.
    peripheral->set_notify_value(true, characteristic);
    ASSERT_TRUE(probe->next());
  }

  // This write type brings no callback, so a write leaves nothing on the channel by itself.
  // Whether the mouse took it shows in an answer or in its other state.
  void write(const Bytes& frame) {
    peripheral->write_value(frame, characteristic, cb::CBCharacteristicWriteType::WithoutResponse);
  }

  // Writes `frame` and puts the answer together from its notifications.
  std::optional<smp::SmpFrame> exchange(const Result<Bytes, smp::SmpError>& frame,
                                        std::size_t* notifications = nullptr) {
    write(frame.value());
    return receive(notifications);
  }
  // Joins parts until they form one frame. The time limit applies to each part anew, not to the
  // whole answer, and a frame that never parses ends as none once the parts stop coming.
  std::optional<smp::SmpFrame> receive(std::size_t* notifications = nullptr) {
    Bytes buffer;
    std::size_t count = 0;
    for (;;) {
      auto part = probe->next();
      if (!part) return std::nullopt;
      ++count;
      buffer.insert(buffer.end(), part->begin(), part->end());
      // A failed parse is taken to mean that more parts are due, so it is not reported as an
      // error.
      if (auto frame = smp::parse_smp_frame(buffer)) {
        if (notifications) *notifications = count;
        return std::move(*frame);
      }
    }
  }

  smp::ImageStateResponse state(std::uint8_t seq = 1) {
    auto answer = exchange(smp::build_image_list_req(seq));
    EXPECT_TRUE(answer.has_value());
    return smp::parse_image_state_rsp(answer->body).value();
  }

  // Uploads `image` chunk by chunk as the client does; the answers' offsets, in order.
  std::vector<std::uint64_t> upload(const Bytes& image, std::size_t chunk = 128,
                                    std::size_t max_requests = 10000) {
    const auto sha = smp::sha256_bytes(image);
    std::vector<std::uint64_t> offsets;
    std::uint64_t off = 0;
    std::uint8_t seq = 10;
    // The loop is driven by the offsets the mouse answers, so one that stalls would keep it going;
    // max_requests ends it then. With 128-byte chunks and a limit of 12, a stall at 256 gives 128
    // once and 256 eleven times.
    while (off < image.size() && offsets.size() < max_requests) {
      const auto end = std::min<std::uint64_t>(image.size(), off + chunk);
      auto answer = exchange(smp::build_image_upload_req(seq++, off, image.size(), sha,
                                                         std::span(image).subspan(off, end - off)));
      if (!answer) break;
      protocol::cbor::Reader in(answer->body);
      auto map = in.enter_map("map");
      // An answer without "off" leaves this at 0, so the next request would start again from the
      // beginning of the image.
      std::uint64_t got = 0;
      while (map && in.next(*map).value_or(false)) {
        const auto key = in.text("key").value_or("");
        const auto value = in.integer("int").value_or(protocol::cbor::Integer{});
        if (key == "off") got = value.argument;
        // A refusal ends the upload, and the offset of the refused chunk is not recorded.
        if (key == "rc" && value.argument != 0) return offsets;
      }
      offsets.push_back(got);
      // Continues where the mouse says, not at off + chunk, so a short acknowledgement or a rewind
      // makes the next request resend those bytes.
      off = got;
    }
    return offsets;
  }

  // Marks slot 1 for a test, resets, and lets `duration` pass in steps.
  void test_and_reset(const Bytes& hash) {
    // Takes the answers to both requests off the channel but does not move the clock, so a caller
    // follows with pass() to let the reset and the boot happen.
    auto answer = exchange(smp::build_image_test_req(20, hash));
    ASSERT_TRUE(answer.has_value());
    write(smp::build_os_reset_req(21).value());
    ASSERT_TRUE(receive().has_value());  // {}
  }
  // Moves the clock in 100 ms steps and lets the radio settle before each, so that work due in one
  // step can set its own timers before time goes on. A duration between steps is rounded up: 250
  // ms advances 300 ms.
  void pass(std::chrono::milliseconds duration) {
    for (auto t = 0ms; t < duration; t += 100ms) {
      ASSERT_TRUE(radio->wait_idle());
      clock.advance(100ms);
    }
    // Lets the work that fell due in the last step finish before the caller looks at the result.
    ASSERT_TRUE(radio->wait_idle());
  }

  std::shared_ptr<cb::SimRadio> radio;
  std::optional<cb::ScopedBluetoothSystem> install;
  std::shared_ptr<SimMouse> mouse;
  std::shared_ptr<SmpProbe> probe = std::make_shared<SmpProbe>();
  std::shared_ptr<cb::CBCentralManager> manager;
  std::shared_ptr<cb::CBPeripheral> peripheral;
  // Replaced by each open(); write() sends to this one, so it must belong to the current
  // connection.
  std::shared_ptr<cb::CBCharacteristic> characteristic;
};

TEST_F(SmpTest, ImageStateListsTheRunningImageInNotificationsOfMtuMinusThree) {
  for (std::size_t mtu : {247u, 23u}) {
    SCOPED_TRACE(mtu);
    start({.smp = {.mtu = mtu, .running_version = "1.4.0"}});
    std::size_t notifications = 0;
    auto answer = exchange(smp::build_image_list_req(7), &notifications);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->header.op, smp::kOpReadResponse);
    EXPECT_EQ(answer->header.group, smp::kGroupImage);
    EXPECT_EQ(answer->header.seq, 7);
    const std::size_t frame = smp::kHeaderBytes + answer->body.size();
    // Rounds up the frame length over the mtu - 3 bytes a notification carries. At an MTU of 23,
    // 100 bytes give (100 + 19) / 20 = 5 parts and 101 bytes give 6.
    EXPECT_EQ(notifications, (frame + mtu - 4) / (mtu - 3));
    auto parsed = smp::parse_image_state_rsp(answer->body).value();
    ASSERT_EQ(parsed.images.size(), 1u);
    EXPECT_EQ(parsed.images[0].version, "1.4.0");
    // Without an image file, the running image's hash is its version seed's SHA-256.
    const std::string seed = "kestrival-sim firmware 1.4.0";
    const auto seed_hash = smp::sha256_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size()));
    EXPECT_EQ(parsed.images[0].hash, Bytes(seed_hash.begin(), seed_hash.end()));
    EXPECT_TRUE(parsed.images[0].active && parsed.images[0].confirmed);
    TearDown();
  }
}

// The hash read before any fault is the reference: the other encodings of the answer must parse to
// the same bytes, and a non-zero rc must come through the parser as a value, not as a parse
// failure.
TEST_F(SmpTest, ImageStateFaultsStillParse) {
  start();
  const auto plain = state().images.at(0).hash;
  mouse->set_smp_faults({.state_rc_zero = true, .hash_as_array = true});
  auto parsed = state();
  EXPECT_EQ(parsed.rc, 0);
  EXPECT_EQ(parsed.images.at(0).hash, plain);
  mouse->set_smp_faults({.hash_in_chunks = true});
  EXPECT_EQ(state().images.at(0).hash, plain);
  mouse->set_smp_faults({.state_rc = 8});
  EXPECT_EQ(smp::parse_image_state_rsp(exchange(smp::build_image_list_req(2))->body)->rc, 8);
}

TEST_F(SmpTest, AnUploadFillsSlotOneWithTheImagesHashAndVersion) {
  start();
  const auto image = image_of(1000);
  const auto offsets = upload(image.bytes);
  ASSERT_FALSE(offsets.empty());
  EXPECT_EQ(offsets.front(), 128u);
  EXPECT_EQ(offsets.back(), image.bytes.size());
  auto slots = state().images;
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots[1].slot, 1u);
  EXPECT_EQ(slots[1].hash, image.hash);
  EXPECT_EQ(slots[1].version, "2.2.3");
  EXPECT_FALSE(slots[1].pending);
  EXPECT_TRUE(smp::matches_mcuboot_image(image.bytes, slots[1].hash));
  // Not an MCUboot image: no slot 1 record.
  upload(testkit::pattern_bytes(500, 3));
  // The count falls from two to one, so the second upload also replaced the record of the first.
  EXPECT_EQ(state().images.size(), 1u);
}

TEST_F(SmpTest, UploadOffsetsFollowWhatTheMouseHolds) {
  start();
  const auto image = image_of(300).bytes;
  const auto sha = smp::sha256_bytes(image);
  // A missing answer becomes an empty body, which fails the comparison instead of dereferencing an
  // empty optional.
  auto body_of = [&](const std::optional<smp::SmpFrame>& frame) {
    return frame ? frame->body : Bytes{};
  };
  auto chunk = [&](std::size_t off, std::size_t n) { return std::span(image).subspan(off, n); };
  // The requests build on each other: this one brings the mouse to offset 100, which the next is
  // answered with and the third starts from.
  EXPECT_EQ(body_of(exchange(smp::build_image_upload_req(1, 0, image.size(), sha, chunk(0, 100)))),
            hex("A2 62 72 63 00 63 6F 66 66 18 64"));  // {"rc":0,"off":100}
  // Another offset: nothing written, the expected one answered.
  EXPECT_EQ(body_of(exchange(smp::build_image_upload_req(2, 50, image.size(), sha, chunk(50, 10)))),
            hex("A2 62 72 63 00 63 6F 66 66 18 64"));
  // Past the announced length.
  const auto too_long = testkit::pattern_bytes(image.size(), 1);
  EXPECT_EQ(body_of(exchange(smp::build_image_upload_req(3, 100, image.size(), sha, too_long))),
            hex("A1 62 72 63 03"));
  // An unknown command.
  auto unknown = exchange(smp::encode_smp(smp::kOpRead, 9, 3, 4, smp::EmptyMap{}));
  EXPECT_EQ(unknown->header.group, 9);
  EXPECT_EQ(unknown->body, hex("A1 62 72 63 08"));
}

TEST_F(SmpTest, AStalledUploadKeepsAnsweringTheSameOffset) {
  start();
  mouse->set_smp_faults({.stall_at = 256});
  const auto offsets = upload(image_of(200).bytes, 128, 12);
  EXPECT_EQ(offsets, (std::vector<std::uint64_t>{128, 256, 256, 256, 256, 256, 256, 256, 256, 256,
                                                 256, 256}));
}

TEST_F(SmpTest, UploadFaultsShapeTheAnswerToTheirChunk) {
  const auto image = image_of(200);
  const std::uint64_t len = image.bytes.size();
  struct Case {
    const char* name;
    // Chunks are counted from 0, so a fault at chunk 1 leaves the answer to the first request
    // alone, while those without a chunk number can shape that one too.
    SmpFaults faults;
    std::optional<std::string> body;  // of the answer to chunk 1 (at 128); none: no answer
  };
  // In CBOR a number below 24 is its own byte, 18 comes before a one-byte number and 19 before a
  // two-byte one. A length of 300 would make the answer beyond it 428, written 19 01 AC. The
  // corrupt body announces two pairs and stops after the first key, yet its frame still parses, so
  // receive() returns it.
  const Case cases[] = {
      {"plain", {}, "A2 62 72 63 00 63 6F 66 66 18 FF"},  // {"rc":0,"off":255}
      {"rewind", {.rewind_at_chunk = 1, .rewind_to = 0}, "A2 62 72 63 00 63 6F 66 66 00"},
      // 16 of the first chunk's 128 bytes taken: the one at 128 is not the expected offset.
      {"short acknowledgements", {.take_per_chunk = 16}, "A2 62 72 63 00 63 6F 66 66 10"},
      {"beyond the length",
       {.beyond_len_at_chunk = 1},
       fmt::format("A2 62 72 63 00 63 6F 66 66 19 {:02X} {:02X}", (len + 128) >> 8,
                   (len + 128) & 0xFF)},
      {"rc at the chunk", {.rc_at_chunk = 1, .rc = 10}, "A1 62 72 63 0A"},
      {"omit rc", {.omit_rc = true}, "A1 63 6F 66 66 18 FF"},
      {"omit off", {.omit_off = true}, "A1 62 72 63 00"},
      {"corrupt", {.corrupt_at_chunk = 1}, "A2 62 72 63"},
      {"silent", {.silent_at_chunk = 1}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    mouse->set_smp_faults(c.faults);
    const auto sha = smp::sha256_bytes(image.bytes);
    ASSERT_TRUE(
        exchange(smp::build_image_upload_req(1, 0, len, sha, std::span(image.bytes).first(128))));
    // 127 bytes, not 128, bring the offset to 255, the largest that fits the one-byte form 18 FF
    // in the table.
    write(smp::build_image_upload_req(2, 128, len, sha, std::span(image.bytes).subspan(128, 127))
              .value());
    if (c.body) {
      auto answer = receive();
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->body, hex(*c.body));
    } else {
      // The radio must have delivered the write before an empty channel can count as silence.
      ASSERT_TRUE(radio->wait_idle());
      EXPECT_FALSE(probe->next(std::chrono::seconds(0)).has_value());
    }
    TearDown();
  }
}

TEST_F(SmpTest, AnswersComeLateOrAfterOneWithAnotherSequenceNumber) {
  start({.timings = {.late_answer = 6s}});
  mouse->set_smp_faults({.late_at_chunk = 0, .wrong_seq_at_chunk = 1});
  const auto image = image_of(100).bytes;
  const auto sha = smp::sha256_bytes(image);
  write(smp::build_image_upload_req(5, 0, image.size(), sha, std::span(image).first(128)).value());
  // Lets the mouse take the request before the clock moves, so that the six seconds of delay start
  // from here.
  ASSERT_TRUE(radio->wait_idle());
  EXPECT_FALSE(probe->next(std::chrono::seconds(0)).has_value());
  clock.advance(6s);
  EXPECT_EQ(receive()->header.seq, 5);
  write(smp::build_image_upload_req(6, 128, image.size(), sha, std::span(image).subspan(128, 128))
            .value());
  // The stray answer comes first, with the request's number plus one, and the right one follows. A
  // client therefore has to match sequence numbers and keep waiting.
  EXPECT_EQ(receive()->header.seq, 7);
  EXPECT_EQ(receive()->header.seq, 6);
}

TEST_F(SmpTest, WritesLongerThanTheLinkTakesNeverArrive) {
  start({.smp = {.max_write = 180}});
  const auto image = image_of(100).bytes;
  const auto first = smp::build_image_upload_req(1, 0, image.size(), smp::sha256_bytes(image),
                                                 std::span(image).first(128));
  // Checks the premise: a request within the limit would be answered and the silence below would
  // prove nothing.
  EXPECT_GT(first->size(), 180u);
  write(*first);
  ASSERT_TRUE(radio->wait_idle());
  EXPECT_FALSE(probe->next(std::chrono::seconds(0)).has_value());
  EXPECT_TRUE(state().images.size() == 1);  // a short request still goes through
}

TEST_F(SmpTest, ATestMarkThenAResetBootsAsTheFaultsSay) {
  using Health = SmpFaults::Health;
  struct Case {
    const char* name;
    SmpFaults faults;
    // (slot, version, active, confirmed, pending) right after the boot, then later.
    std::vector<std::string> booted;
    std::vector<std::string> later;
    // Whether the mouse is powered and advertising again after the reset. When false, the slot
    // lists are not compared.
    bool back = true;
  };
  // A healthy image starts active but unconfirmed while the old one keeps its confirmation in slot
  // 1; confirming moves the mark to slot 0. An unhealthy image is swapped back, and one with a bad
  // signature never runs and leaves no slot 1 record.
  const Case cases[] = {
      {"healthy", {}, {"0 2.2.3 a -", "1 1.0.0 - c"}, {"0 2.2.3 a c", "1 1.0.0 - -"}},
      {"never confirms",
       {.health = Health::NeverConfirms},
       {"0 2.2.3 a -", "1 1.0.0 - c"},
       {"0 2.2.3 a -", "1 1.0.0 - c"}},
      {"unhealthy",
       {.health = Health::Unhealthy},
       {"0 2.2.3 a -", "1 1.0.0 - c"},
       {"0 1.0.0 a c", "1 2.2.3 - -"}},
      {"bad signature", {.bad_signature = true}, {"0 1.0.0 a c"}, {"0 1.0.0 a c"}},
      {"never back", {.never_back = true}, {}, {}, false},
  };
  // Reads the slots from the mouse directly, since the reset has dropped the connection. A line
  // holds slot, version, active and confirmed: "0 2.2.3 a -" is slot 0 running 2.2.3, not
  // confirmed. Pending is not part of it.
  auto listed = [&] {
    std::vector<std::string> out;
    for (const auto& r : mouse->image_slots())
      out.push_back(fmt::format("{} {} {} {}", r.slot, r.version, r.active ? "a" : "-",
                                r.confirmed ? "c" : "-"));
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    mouse->set_smp_faults(c.faults);
    const auto image = image_of(400);
    upload(image.bytes);
    auto marked = exchange(smp::build_image_test_req(20, image.hash));
    auto slots = smp::parse_image_state_rsp(marked->body).value().images;
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_TRUE(slots[1].pending);
    EXPECT_EQ(slots[1].hash, image.hash);
    write(smp::build_os_reset_req(21).value());
    EXPECT_EQ(receive()->body, hex("A0"));
    pass(200ms);  // the reset delay
    EXPECT_EQ(probe->disconnects.load(), 1);
    EXPECT_FALSE(mouse->powered());
    pass(2s + 5s);  // boot and swap
    EXPECT_EQ(mouse->powered(), c.back);
    if (c.back) {
      EXPECT_EQ(listed(), c.booted);
    }
    // Ten seconds for the delay, seven for another boot and swap (2 + 5), and one to spare.
    pass(10s + 7s + 1s);  // the confirm or fail delay, and a revert's boot
    if (c.back) {
      EXPECT_EQ(listed(), c.later);
    }
    EXPECT_EQ(mouse->device().advertising(), c.back);
    TearDown();
  }
}

TEST_F(SmpTest, TestMarkFaultsAndUnknownHashes) {
  start();
  const auto image = image_of(300);
  upload(image.bytes);
  // A hash that belongs to no slot is refused with rc 5.
  EXPECT_EQ(exchange(smp::build_image_test_req(1, hex("00 11")))->body, hex("A1 62 72 63 05"));
  mouse->set_smp_faults({.test_without_pending = true});
  auto slots =
      smp::parse_image_state_rsp(exchange(smp::build_image_test_req(2, image.hash))->body)->images;
  EXPECT_FALSE(slots.at(1).pending);
  mouse->set_smp_faults({.test_answer_other_hash = true});
  slots =
      smp::parse_image_state_rsp(exchange(smp::build_image_test_req(3, image.hash))->body)->images;
  EXPECT_TRUE(slots.at(1).pending);
  // The answer marks slot 1 as pending but under a different hash, so the pending flag alone does
  // not show that the intended image was marked.
  EXPECT_NE(slots.at(1).hash, image.hash);
  mouse->set_smp_faults({.test_rc = 10});
  EXPECT_EQ(exchange(smp::build_image_test_req(4, image.hash))->body, hex("A1 62 72 63 0A"));
}

TEST_F(SmpTest, NoUploadWhileTheRunningImageIsUnconfirmed) {
  start();
  mouse->set_smp_faults({.health = SmpFaults::Health::NeverConfirms});
  const auto image = image_of(300);
  upload(image.bytes);
  test_and_reset(image.hash);
  // Covers the 200 ms reset delay and the seven seconds of boot and swap, so the mouse is back
  // before open() connects again.
  pass(8s);
  open();
  EXPECT_EQ(
      exchange(smp::build_image_upload_req(1, 0, image.bytes.size(), smp::sha256_bytes(image.bytes),
                                           std::span(image.bytes).first(128)))
          ->body,
      hex("A1 62 72 63 06"));
}

TEST_F(SmpTest, AnIgnoredResetKeepsTheMouseUp) {
  start();
  // With the answer off as well, nothing will arrive on the channel, so the request is written
  // without waiting for a reply.
  mouse->set_smp_faults({.answer_reset = false, .ignore_reset = true});
  write(smp::build_os_reset_req(1).value());
  pass(1s);
  EXPECT_TRUE(mouse->powered());
  EXPECT_EQ(probe->disconnects.load(), 0);
  // Shows that the request did reach the mouse, so staying up means the reset was ignored and not
  // lost on the way.
  EXPECT_EQ(mouse->smp_requests().back(),
            (SimMouse::SmpRequest{smp::kGroupOs, smp::kIdOsReset, smp::kOpWrite}));
}

}  // namespace
}  // namespace kestrival::sim
