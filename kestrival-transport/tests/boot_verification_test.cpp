/*
 * Checks four pieces of a firmware update that need neither a radio nor a clock: the verdict after
 * a reboot, the choice of the running version, the JSON form of progress, and the parsing of an
 * upload reply. Apart from the JSON test, each runs a table of named rows through one function and
 * compares the whole result. The slot tables share two made-up hashes and one helper that builds a
 * record. Rows share no state, so they can be added or reordered freely.
 */
#include "kestrival/transport/boot_verification.hpp"

#include <gtest/gtest.h>

#include "kestrival/protocol/cbor.hpp"
#include "kestrival/testkit/hex_bytes.hpp"
#include "kestrival/transport/ble_macos/firmware_upload.hpp"
#include "kestrival/transport/ota_progress.hpp"

namespace kestrival::transport {
namespace {

using protocol::smp::ImageSlotInfo;
using Bytes = std::vector<std::uint8_t>;

// The hashes need only differ from each other; kNew stands for the image that was just uploaded.
const Bytes kOld{0xAA, 0xAA};
const Bytes kNew{0xBB, 0xBB};

// Builds one slot record with the flags in the order active, confirmed, pending. The record's last
// field is true in every row.
ImageSlotInfo slot(std::uint32_t n, std::string version, Bytes hash, bool active, bool confirmed,
                   bool pending) {
  return {n, std::move(version), std::move(hash), active, confirmed, pending, true};
}

// The verdict rests on the first active record that has a hash. Success needs that hash to be the
// new one and the record to be confirmed.
TEST(VerifyBoot, DecisionTable) {
  // Shared by four rows in which the outcome is still open, as opposed to a proven return to the
  // old image.
  const std::string not_yet = "固件待确认：目标镜像尚未成为已确认的活动镜像";
  struct Case {
    const char* name;
    std::vector<ImageSlotInfo> slots;
    std::optional<std::string> error;  // display text; none: success
  };
  // A rollback is reported when the old image is active and confirmed while the new one is present
  // but not pending. The rows after it change one of these facts at a time, and each change brings
  // the verdict back to "not yet".
  const Case cases[] = {
      {"new image runs confirmed",
       {slot(0, "1.1.0", kNew, true, true, false), slot(1, "1.0.0", kOld, false, false, false)},
       std::nullopt},
      {"new image runs unconfirmed",
       {slot(0, "1.1.0", kNew, true, false, false), slot(1, "1.0.0", kOld, false, true, false)},
       not_yet},
      {"old image back, new one not pending",
       {slot(0, "1.0.0", kOld, true, true, false), slot(1, "1.1.0", kNew, false, false, false)},
       "固件已回退：设备运行此前的已确认镜像 1.0.0"},
      {"old image, new one still pending",
       {slot(0, "1.0.0", kOld, true, true, false), slot(1, "1.1.0", kNew, false, false, true)},
       not_yet},
      {"old image, new one gone", {slot(0, "1.0.0", kOld, true, true, false)}, not_yet},
      {"old image unconfirmed",
       {slot(0, "1.0.0", kOld, true, false, false), slot(1, "1.1.0", kNew, false, false, false)},
       not_yet},
      {"an active record without hash is passed over",
       {slot(0, "x", {}, true, false, false), slot(1, "1.1.0", kNew, true, true, false)},
       std::nullopt},
      {"no active hash",
       {slot(0, "1.0.0", kOld, false, true, false)},
       "固件待确认：未读到活动镜像的哈希"},
      {"empty list", {}, "固件待确认：未读到活动镜像的哈希"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto verdict = verify_boot(c.slots, kNew);
    if (!c.error) {
      EXPECT_TRUE(verdict) << to_string(verdict.error());
    } else {
      ASSERT_FALSE(verdict);
      // Compares the displayed text, which for a rollback also contains the version that is
      // running.
      EXPECT_EQ(to_string(verdict.error()), *c.error);
    }
  }
}

TEST(ActiveSlotVersion, PicksTheRunningImagesVersion) {
  struct Case {
    const char* name;
    std::vector<ImageSlotInfo> slots;
    std::optional<std::string> expect;
  };
  // The active record decides; without one, the record numbered 0 does, wherever it stands in the
  // list. A version of nothing but spaces counts as none, while spaces around a real version are
  // kept.
  const Case cases[] = {
      {"active slot 1",
       {slot(0, "1.0.0", kOld, false, true, false), slot(1, "1.1.0", kNew, true, true, false)},
       "1.1.0"},
      {"none active: slot 0",
       {slot(1, "1.1.0", kNew, false, false, false), slot(0, "1.0.0", kOld, false, true, false)},
       "1.0.0"},
      {"no active, no slot 0", {slot(1, "1.1.0", kNew, false, false, false)}, std::nullopt},
      {"blank version", {slot(0, "   ", kOld, true, true, false)}, std::nullopt},
      {"spaces kept", {slot(0, " 2.0 ", kOld, true, true, false)}, " 2.0 "},
      {"empty list", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(active_slot_version(c.slots), c.expect);
  }
}

// Compares the exact text, so the order of the keys and the unescaped Chinese characters are both
// fixed by this test.
TEST(OtaProgress, JsonForm) {
  EXPECT_EQ(json::to_text(OtaProgress{"done", 100, "目标固件已启动并由设备确认"}),
            R"({"stage":"done","percent":100,"detail":"目标固件已启动并由设备确认"})");
  EXPECT_EQ(json::to_text(OtaProgress{"uploading", 39, "上传固件至 B 槽: 128/300 B"}),
            R"({"stage":"uploading","percent":39,"detail":"上传固件至 B 槽: 128/300 B"})");
}

TEST(UploadRsp, ReadsRcAndOffByName) {
  using ble_macos::UploadRsp;
  struct Case {
    const char* name;
    const char* hex;
    std::optional<UploadRsp> expect;  // none: refused
  };
  // A missing rc or off counts as 0, and unknown keys are skipped together with their values. rc
  // may be negative but must fit 32 bits, off may not be negative, and a repeated rc is refused.
  const Case cases[] = {
      {"rc and off", "A2 62 72 63 00 63 6F 66 66 19 01 00", UploadRsp{0, 256}},
      {"no rc", "A1 63 6F 66 66 18 80", UploadRsp{0, 128}},
      {"no off", "A1 62 72 63 0A", UploadRsp{10, 0}},
      {"empty map", "A0", UploadRsp{0, 0}},
      {"other keys skipped", "A2 63 66 6F 6F 82 01 02 63 6F 66 66 05", UploadRsp{0, 5}},
      {"byte-string key", "A1 43 6F 66 66 07", UploadRsp{0, 7}},
      {"negative rc", "A1 62 72 63 20", UploadRsp{-1, 0}},
      {"not a map", "80", std::nullopt},
      {"integer key", "A1 01 02", std::nullopt},
      {"rc twice", "A2 62 72 63 00 62 72 63 01", std::nullopt},
      {"rc beyond i32", "A1 62 72 63 1A 80 00 00 00", std::nullopt},
      {"negative off", "A1 63 6F 66 66 20", std::nullopt},
      {"truncated", "A1 63 6F 66", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rsp = ble_macos::parse_upload_rsp(testkit::hex(c.hex));
    if (c.expect) {
      ASSERT_TRUE(rsp) << rsp.error();
      EXPECT_EQ(*rsp, *c.expect);
    } else {
      // Only the refusal is checked; the wording of the parser's error is left open.
      EXPECT_FALSE(rsp);
    }
  }
}

}  // namespace
}  // namespace kestrival::transport
