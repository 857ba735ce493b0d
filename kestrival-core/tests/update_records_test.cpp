// The compact JSON forms of the firmware records, key for key.
#include <gtest/gtest.h>

#include <string>

#include "kestrival/core/update/records.hpp"
#include "update_samples.hpp"

namespace kestrival::core::update {
namespace {

// This constant must stay above kOfferedJson, which is built from it: within one source file such
// strings are initialized in the order of their definitions.
const std::string kArtifactJson =
    R"({"filename":"fw.bin","size":42,"sha256":"AB12","url":"https://cdn.example/fw.bin?sig=1"})";
// The text form of sample_info(). The sample leaves blocked at its default, hence the one false
// among the flags. The adjacent raw literals join into one before the artifact text is appended.
const std::string kOfferedJson =
    R"({"product":"mouse_fw","current_version":"1.2.0","update_available":true,"version":"1.3.0",)"
    R"("force":true,"min_from_version":"1.0.0","blocked":false,"revoked_current":true,)"
    R"("notes":"修复连接问题","message":"请更新","artifact":)" +
    kArtifactJson + "}";

// Whole texts are compared, so key order and the lack of white space count too. An absent version,
// minimum version or artifact is still written, as null, while unset notes and message are empty
// strings. A reader can therefore rely on each key being there.
TEST(FirmwareRecordsJson, InfoWritesAllElevenKeysInOrderWithNullForAbsentValues) {
  FirmwareUpdateInfo nothing;
  nothing.product = "mouse_fw";
  EXPECT_EQ(json::to_text(nothing),
            R"({"product":"mouse_fw","current_version":null,"update_available":false,)"
            R"("version":null,"force":false,"min_from_version":null,"blocked":false,)"
            R"("revoked_current":false,"notes":"","message":"","artifact":null})");
  EXPECT_EQ(json::to_text(sample_info()), kOfferedJson);
  EXPECT_EQ(json::to_text(sample_artifact()), kArtifactJson);
}

// The info record is nested under its own key with the same text it has alone, so kOfferedJson
// serves here again. Without an info the key stays and holds null.
TEST(FirmwareRecordsJson, StatusCarriesItsPhaseWordAndTheWholeInfoOrNull) {
  FirmwareUpdateStatus checking{"mouse_fw", FirmwarePhase::Checking, 5, "正在读取设备固件版本…",
                                std::nullopt};
  EXPECT_EQ(json::to_text(checking), R"({"product":"mouse_fw","phase":"checking","percent":5,)"
                                     R"("detail":"正在读取设备固件版本…","info":null})");

  FirmwareUpdateStatus available{"mouse_fw", FirmwarePhase::Available, 100, "发现新固件",
                                 sample_info()};
  EXPECT_EQ(json::to_text(available),
            R"({"product":"mouse_fw","phase":"available","percent":100,"detail":"发现新固件",)"
            R"("info":)" +
                kOfferedJson + "}");
}

// The JSON form is phase_word() in quotes, and both are checked so that they can't drift apart. A
// phase added to the enum is covered only once it has a row here.
TEST(FirmwareRecordsJson, EveryPhaseHasItsWord) {
  const std::pair<FirmwarePhase, std::string> words[] = {
      {FirmwarePhase::Checking, "checking"},
      {FirmwarePhase::UpToDate, "up_to_date"},
      {FirmwarePhase::Available, "available"},
      {FirmwarePhase::Blocked, "blocked"},
      {FirmwarePhase::Downloading, "downloading"},
      {FirmwarePhase::Verifying, "verifying"},
      {FirmwarePhase::Applying, "applying"},
      {FirmwarePhase::Done, "done"},
      {FirmwarePhase::PendingConfirmation, "pending_confirmation"},
      {FirmwarePhase::RolledBack, "rolled_back"},
      {FirmwarePhase::Failed, "failed"},
      {FirmwarePhase::Error, "error"},
  };
  for (const auto& [phase, word] : words) {
    SCOPED_TRACE(word);
    EXPECT_EQ(phase_word(phase), word);
    EXPECT_EQ(json::to_text(phase), "\"" + word + "\"");
  }
}

// An empty slot list is written as [], not null.
TEST(FirmwareRecordsJson, OutcomeWritesSlotsWithoutTheirHashes) {
  FirmwareUpdateOutcome outcome{"mouse_fw", "success", "鼠标固件更新完成", "1.2.0", "1.3.0", {}};
  EXPECT_EQ(json::to_text(outcome),
            R"({"product":"mouse_fw","result":"success","detail":"鼠标固件更新完成",)"
            R"("from_version":"1.2.0","to_version":"1.3.0","slots":[]})");

  // The same outcome is reused, so only the fields changed here differ in the second text:
  // from_version turns to null and two slots appear. Their byte lists, de ad and be ef, must show
  // up nowhere in it. The slots have opposite flags, so each flag is seen both true and false.
  outcome.from_version.reset();
  outcome.slots = {{0, "1.3.0", {0xde, 0xad}, true, true, false, true},
                   {1, "1.2.0+0", {0xbe, 0xef}, false, false, true, false}};
  EXPECT_EQ(json::to_text(outcome),
            R"({"product":"mouse_fw","result":"success","detail":"鼠标固件更新完成",)"
            R"("from_version":null,"to_version":"1.3.0","slots":[)"
            R"({"slot":0,"version":"1.3.0","active":true,"confirmed":true,"pending":false,)"
            R"("bootable":true},)"
            R"({"slot":1,"version":"1.2.0+0","active":false,"confirmed":false,"pending":true,)"
            R"("bootable":false}]})");
}

// The absent version must give a null under its key rather than an empty object.
TEST(FirmwareRecordsJson, DeviceVersionsIsOneKeyThatMayBeNull) {
  EXPECT_EQ(json::to_text(DeviceFirmwareVersions{}), R"({"mouse_version":null})");
  EXPECT_EQ(json::to_text(DeviceFirmwareVersions{"1.2.0"}), R"({"mouse_version":"1.2.0"})");
}

}  // namespace
}  // namespace kestrival::core::update
