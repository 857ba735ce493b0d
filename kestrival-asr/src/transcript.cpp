// The transcript record and its JSON form.
#include "kestrival/asr/transcript.hpp"

namespace kestrival::asr {

TranscriptRecord TranscriptRecord::not_started() {
  return TranscriptRecord{.text = "",
                          .seconds = 0.0,
                          .elapsed_ms = 0,
                          .status = "not_started",
                          .model = "",
                          .updated = "",
                          .error = std::nullopt};
}

// Only `text` and `status` must be present; a record lacking other fields still loads, taking the
// values that not_started() gives them.
json::Status read_json(json::Input in, TranscriptRecord& out) {
  return json::ObjectReader(in, "struct TranscriptRecord")
      .required("text", out.text)
      .with_default("seconds", out.seconds, 0.0)
      .with_default("elapsed_ms", out.elapsed_ms, std::uint64_t{0})
      .required("status", out.status)
      .with_default("model", out.model, std::string())
      .with_default("updated", out.updated, std::string())
      .with_default("error", out.error, std::nullopt)
      .finish();
}

// The keys must stay spelled as in read_json.
void write_json(json::Writer& w, const TranscriptRecord& record) {
  w.begin_object()
      .field("text", record.text)
      .field("seconds", record.seconds)
      .field("elapsed_ms", record.elapsed_ms)
      .field("status", record.status)
      .field("model", record.model)
      .field("updated", record.updated);
  // With no error the key is left out rather than written as null, and read_json's default brings
  // back nullopt. An empty error string is still written, since the test is for presence, not
  // content.
  if (record.error) w.field("error", *record.error);
  w.end_object();
}

}  // namespace kestrival::asr
