// The transcript record's JSON forms.
#include "kestrival/asr/transcript.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kestrival/testkit/json_cases.hpp"

namespace kestrival::asr {
namespace {

// Fixes the JSON text that TranscriptRecord is written as and the inputs its reader accepts.
// Writing is compared character by character, so key order, spacing and number format count as
// part of the format. Records are then read back to show that nothing is lost, and a table covers
// shorthand and faulty input.
TEST(TranscriptRecord, NotStartedIsOneLineOfSixKeys) {
  EXPECT_EQ(json::to_text(TranscriptRecord::not_started()),
            R"({"text":"","seconds":0.0,"elapsed_ms":0,"status":"not_started","model":"",)"
            R"("updated":""})");
}

TEST(TranscriptRecord, WrittenForms) {
  TranscriptRecord failed = TranscriptRecord::not_started();
  failed.status = "failed";
  failed.model = "LocalSenseVoice";
  failed.seconds = 1.235;
  // The quotes check escaping. The error key appears only when the field is set: the next record
  // has none and ends at "updated".
  failed.error = "worker \"died\"";
  EXPECT_EQ(json::to_text(failed),
            R"({"text":"","seconds":1.235,"elapsed_ms":0,"status":"failed",)"
            R"("model":"LocalSenseVoice","updated":"","error":"worker \"died\""})");

  const TranscriptRecord done{
      "你好，世界", 2.5, 812, "done", "SenseVoiceSmall INT8", "2026-12-15T20:13:25.123+00:00",
      std::nullopt};
  EXPECT_EQ(json::to_text(done, json::Layout::Pretty),
            "{\n"
            "  \"text\": \"你好，世界\",\n"
            "  \"seconds\": 2.5,\n"
            "  \"elapsed_ms\": 812,\n"
            "  \"status\": \"done\",\n"
            "  \"model\": \"SenseVoiceSmall INT8\",\n"
            "  \"updated\": \"2026-12-15T20:13:25.123+00:00\"\n"
            "}");
  const TranscriptRecord* records[] = {&failed, &done};
  for (const TranscriptRecord* record : records) {
    // Either layout must read back to an equal record, including the optional error and the
    // fraction 1.235.
    for (auto layout : {json::Layout::Compact, json::Layout::Pretty}) {
      EXPECT_EQ(json::read_text<TranscriptRecord>(json::to_text(*record, layout)), *record);
    }
  }
}

TEST(TranscriptRecord, NonFiniteSecondsAreWrittenAsNull) {
  TranscriptRecord record = TranscriptRecord::not_started();
  // JSON has no notation for NaN. Such a record is left out of the round trip above, as NaN
  // doesn't compare equal even to itself.
  record.seconds = std::nan("");
  EXPECT_NE(json::to_text(record).find(R"("seconds":null)"), std::string::npos);
}

TEST(TranscriptRecord, ReaderTable) {
  struct Case {
    const char* name;
    const char* text;
    testkit::ReadExpect<TranscriptRecord> expect;  // record, or error text
  };
  const TranscriptRecord minimal{"", 0.0, 0, "done", "", "", std::nullopt};
  const TranscriptRecord whole{"t", 3.0, 9, "failed", "m", "u", "e"};
  // Only text and status are required; other absent members take zero or empty values, and unknown
  // ones are ignored. An array is read by position. For ["x"], seconds and elapsed_ms can be
  // defaulted, so the first gap that matters is status at index 3, which is the length reported.
  const Case cases[] = {
      {"text and status only", R"({"text":"","status":"done"})", minimal},
      {"null error", R"({"status":"done","error":null,"text":""})", minimal},
      {"integer seconds",
       R"({"text":"t","seconds":3,"elapsed_ms":9,"status":"failed",)"
       R"("model":"m","updated":"u","error":"e","extra":true})",
       whole},
      {"positional", R"(["t",3.0,9,"failed","m","u","e"])", whole},
      {"no status", R"({"text":"x"})", "missing field `status`"},
      {"no text", R"({"status":"done"})", "missing field `text`"},
      {"negative elapsed", R"({"text":"","status":"done","elapsed_ms":-1})",
       "invalid value: integer `-1`, expected u64"},
      {"seconds as text", R"({"text":"","status":"done","seconds":"1"})",
       R"(invalid type: string "1", expected f64)"},
      {"array of text", R"(["x"])",
       "invalid length 3, expected struct TranscriptRecord with 7 elements"},
      {"null", "null", "invalid type: null, expected struct TranscriptRecord"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The parse result is dereferenced unchecked, so a row must hold well-formed JSON; the
    // expected errors come from the conversion to a record.
    auto got = json::read_value<TranscriptRecord>(*json::parse(c.text));
    testkit::expect_read(got, c.expect);
  }
}

}  // namespace
}  // namespace kestrival::asr
