// Recording names and the names of their transcript sidecars.
#include <fmt/format.h>

#include "engine/state/state.hpp"
#include "kestrival/base/text.hpp"
#include "kestrival/base/time.hpp"
#include "kestrival/core/engine/state/sidecars.hpp"

namespace kestrival::core::engine {
// The session is zero-padded to four hex digits, so 10 becomes "000a". The ending must match the
// one final_recording_name looks for.
std::string partial_recording_name(std::chrono::system_clock::time_point at,
                                   std::uint16_t session) {
  return fmt::format("kestrival-{}-{:04x}.partial.wav", time::local_file_stamp(at), session);
}

// Replaces every ".partial.wav" in the name with ".wav"; a name without one comes back unchanged,
// and one that is not valid UTF-8 becomes a fixed name.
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
  // Appends to the whole name, extension included: "a.wav" becomes "a.wav.transcript.json".
  sidecar += ".transcript.json";
  return sidecar;
}

}  // namespace kestrival::core::engine
