/*
 * Lists the recordings in the user's folder and deletes single ones. Listing copies what it needs
 * from the engine state into a view, then scans the folder on the blocking pool, so no state lock
 * is held during file access. Each entry combines the file's own data with a transcript from the
 * cache or the sidecar. Deleting goes through the sidecar store and then drops the cached
 * transcript and announces the change.
 */
#include "kestrival/core/engine/flows/recordings.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "engine/flows/maintenance_texts.hpp"
#include "engine/state/state.hpp"
#include "kestrival/base/text.hpp"
#include "kestrival/core/engine/state/sidecars.hpp"

namespace kestrival::core::engine {
namespace {

namespace stdfs = std::filesystem;

// Unfinished recordings pass too: "kestrival-a.partial.wav" has both the prefix and the suffix.
// is_complete tells them apart.
bool is_recording_name(std::string_view name) {
  return name.starts_with(texts::kRecordingPrefix) && name.ends_with(texts::kRecordingSuffix);
}

bool is_complete(std::string_view name) {
  return name.find(texts::kPartialMark) == std::string_view::npos;
}

// Rounds to the nearest hundredth: 12.346 becomes 12.35.
double two_decimals(double seconds) {
  return std::round(seconds * 100.0) / 100.0;
}

// A time before 1970 gives 0, since the cast to unsigned would turn it into a huge value and sort
// the file first. 5 s and 250,000,000 ns give 5250.
std::uint64_t modified_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

// An unfinished recording has no transcript looked up. For the others the cache goes before the
// sidecar, which saves a file read, and a missing sidecar means not started.
asr::TranscriptRecord transcript_for(const RecordingsView& view, const std::string& name,
                                     const stdfs::path& wav) {
  if (!is_complete(name)) return asr::TranscriptRecord::not_started();
  if (auto cached = view.cached.find(name); cached != view.cached.end()) return cached->second;
  return read_transcript_sidecar(wav).value_or(asr::TranscriptRecord::not_started());
}

// One listed entry, or none when it is not a recording or cannot be examined.
std::optional<RecordingItem> examine(const RecordingsView& view, const stdfs::path& path) {
  std::string name = path.filename().native();
  // The name goes into JSON and comes back as the key for deletion, so one that is not valid UTF-8
  // is left out rather than altered.
  if (!text::is_valid_utf8(name) || !is_recording_name(name)) return std::nullopt;
  // The recording still being written is not listed.
  if (view.open_recording && path == *view.open_recording) return std::nullopt;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  RecordingItem item;
  // A header that cannot be read gives a length of 0, and the file stays in the list.
  item.seconds = two_decimals(wav_header_seconds(path).value_or(0.0));
  item.bytes = static_cast<std::uint64_t>(st.st_size);
  item.complete = is_complete(name);
  item.modified_ms = modified_ms(st);
  item.transcript = transcript_for(view, name, path);
  item.path = text::lossy_utf8(path.native());
  // Moved last, because the lines above still read the name.
  item.name = std::move(name);
  return item;
}

}  // namespace

void write_json(json::Writer& w, const RecordingItem& item) {
  w.begin_object()
      .field("name", item.name)
      .field("path", item.path)
      .field("seconds", item.seconds)
      .field("bytes", item.bytes)
      .field("complete", item.complete)
      .field("modified_ms", item.modified_ms)
      .field("transcript", item.transcript)
      .end_object();
}

std::vector<RecordingItem> scan_recordings(const RecordingsView& view) {
  std::vector<RecordingItem> items;
  std::error_code ec;
  stdfs::directory_iterator it(view.folder, ec);
  if (ec) return items;
  for (const stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (auto item = examine(view, it->path())) items.push_back(std::move(*item));
  }
  // Newest first; entries with the same time keep the order in which the folder gave them.
  std::stable_sort(items.begin(), items.end(), [](const RecordingItem& a, const RecordingItem& b) {
    return a.modified_ms > b.modified_ms;
  });
  return items;
}

std::vector<RecordingItem> list_recordings(const KestrivalEngine& engine,
                                           const sync::Context& ctx) {
  RecordingsView view;
  {
    auto s = parts(engine).inner->read();
    view.folder = s->config.recordings_dir;
    if (s->recorder) view.open_recording = s->recorder->path;
    view.cached = s->transcript_cache;
  }
  // The job owns its view, so it does not depend on this function's locals if the wait ends early.
  auto job =
      engine.pool().spawn_blocking([view = std::move(view)] { return scan_recordings(view); });
  auto items = job.wait(ctx);
  // A wait that fails yields an empty list, which the caller cannot tell from an empty folder.
  if (!items) return {};
  return std::move(*items);
}

std::optional<stdfs::path> recording_path(const stdfs::path& folder, std::string_view name) {
  // The explicit length of 3 keeps the NUL in the set; without it the view would end before that
  // character. Refusing separators keeps the name a single entry of the folder.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return std::nullopt;
  return folder / std::string(name);
}

Result<void, std::string> delete_recording(const KestrivalEngine& engine, std::string_view name) {
  std::optional<stdfs::path> wav;
  std::optional<stdfs::path> open_recording;
  // Names without the prefix leave the path empty and are refused below, so other files of the
  // user cannot be deleted by name.
  if (name.starts_with(texts::kRecordingPrefix)) {
    auto s = parts(engine).inner->read();
    wav = recording_path(s->config.recordings_dir, name);
    if (s->recorder) open_recording = s->recorder->path;
  }
  if (!wav) return fail(std::string(texts::kIllegalFileName));
  // Failures are not reported. Through the sidecar store: a transcript being made for this
  // recording is not written back after it.
  parts(engine).sidecars->remove(*wav, open_recording && *wav == *open_recording);
  // Without this, a later recording of the same name would be listed with the old transcript.
  parts(engine).inner->write()->transcript_cache.erase(std::string(name));
  engine.send_event(CoreEvent::RecordingsChanged{});
  return {};
}

}  // namespace kestrival::core::engine
