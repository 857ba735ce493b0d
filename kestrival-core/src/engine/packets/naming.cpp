// Recording names and transcript sidecars.
#include <fmt/format.h>

#include "kestrival/base/fs.hpp"
#include "kestrival/base/text.hpp"
#include "kestrival/base/time.hpp"
#include "kestrival/core/engine/state/state.hpp"

namespace kestrival::core::engine {
namespace {

// Far above any transcript of one utterance; what is longer is not a sidecar of this client.
constexpr std::uint64_t kMaxSidecarBytes = 1024 * 1024;

}  // namespace

std::string partial_recording_name(std::chrono::system_clock::time_point at,
                                   std::uint16_t session) {
  return fmt::format("kestrival-{}-{:04x}.partial.wav", time::local_file_stamp(at), session);
}

std::string final_recording_name(std::string_view partial_name) {
  if (!text::is_valid_utf8(partial_name)) return "kestrival.wav";
  constexpr std::string_view from = ".partial.wav";
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const auto found = partial_name.find(from, pos);
    if (found == std::string_view::npos) break;
    out.append(partial_name.substr(pos, found - pos));
    out.append(".wav");
    pos = found + from.size();
  }
  out.append(partial_name.substr(pos));
  return out;
}

std::filesystem::path transcript_sidecar_path(const std::filesystem::path& wav) {
  auto sidecar = wav;
  sidecar += ".transcript.json";
  return sidecar;
}

std::optional<asr::TranscriptRecord> read_transcript_sidecar(const std::filesystem::path& wav) {
  auto text = fs::read_text_file_bounded(transcript_sidecar_path(wav), kMaxSidecarBytes);
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  auto record = json::read_text<asr::TranscriptRecord>(*text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

}  // namespace kestrival::core::engine
