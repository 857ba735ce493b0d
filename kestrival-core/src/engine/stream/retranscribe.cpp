/*
 * Transcribes a saved recording again on request. A request checks the name and the file, marks
 * the recording as queued and hands a job to a single worker task, which takes the jobs one after
 * another. The worker marks the recording as processing, transcribes it, writes the transcript to
 * disk, optionally injects the text, and then publishes the result. The transcript cache, the
 * configuration and the HUD are shared state, used under the engine's lock; transcription and
 * injection run outside it because they can be slow.
 */
#include "kestrival/core/engine/stream/retranscribe.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "engine/state/state.hpp"
#include "engine/stream/stream_texts.hpp"
#include "kestrival/base/log.hpp"
#include "kestrival/core/engine/flows/recordings.hpp"
#include "kestrival/core/engine/stream/delivery.hpp"
#include "kestrival/input/injection.hpp"

namespace kestrival::core::engine {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The length test must come first: for "wav" and ".wav" the unsigned 3 - 4 would wrap round and
// substr would throw.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The error_code overload does not throw on a filesystem error; such a path simply counts as not
// being a file.
bool is_existing_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// inject_text on the pool: the note of the delivery.
std::optional<std::string> deliver(const KestrivalEngine& engine, const sync::Context& ctx,
                                   const std::string& text, input::InjectionMode mode) {
  const EnginePorts& ports = engine.ports();
  // The text is captured by value, so the job does not depend on the caller's string if the wait
  // ends early.
  auto job = engine.pool().spawn_blocking(
      [ctx, input = input::InputPorts{*ports.keyboard, *ports.clipboard}, text, mode] {
        return input::inject_text(ctx, input, text, mode);
      });
  auto done = job.wait(ctx);
  // Failures become notes too, so a failed injection does not turn a good transcript into a failed
  // record: the HUD still shows the text as done, with the reason below it.
  if (!done) return fmt::format(texts::kDeliveryJobFailed, sync::display(done.error()));
  if (!*done) return fmt::format(texts::kAutoDeliveryFailed, input::display(done->error()));
  log::info(kLogTarget, "injected text pasted={} clipboard={}", (*done)->pasted,
            (*done)->clipboard);
  return (*done)->note;
}

// The outcome in the log and on the HUD; the HUD's visibility and meters stay as they are.
void show_outcome(EngineInner& state, const asr::TranscriptRecord& record,
                  const std::optional<std::string>& note) {
  // The caller holds the write lock. A status other than these three changes neither the log nor
  // the HUD, and a failure leaves the earlier HUD text in place.
  if (record.status == "done") {
    state.push_log(LogLevel::Success,
                   fmt::format(texts::kRetranscribed, record.elapsed_ms, record.text));
    state.hud.phase = HudPhase::Done;
    state.hud.text = SharedText(record.text);
    state.hud.note = SharedText(bounded_note(note.value_or(std::string(texts::kDeliveredNote))));
  } else if (record.status == "empty") {
    state.push_log(LogLevel::Info, std::string(texts::kSilenceSkipped));
    state.hud.phase = HudPhase::Done;
    state.hud.text = SharedText();
    state.hud.note = SharedText(texts::kNoSpeechNote);
  } else if (record.status == "failed") {
    const std::string error = record.error.value_or("");
    state.push_log(LogLevel::Error, fmt::format(texts::kRecognitionFailedLog, error));
    state.hud.phase = HudPhase::Error;
    state.hud.note = SharedText(bounded_note(error));
  }
}

void run_job(const KestrivalEngine& engine, const sync::Context& ctx, RetranscribeJob job) {
  asr::AsrConfig settings;
  input::InjectionMode mode;
  {
    auto state = parts(engine).inner->write();
    state->insert_transcript_cached(job.name, marker_record("processing"));
    // Copied when the job starts, not when it was requested: a setting changed while the job was
    // queued applies, one changed during the transcription does not.
    settings = state->config.asr;
    mode = state->config.injection_mode;
  }
  engine.send_event(CoreEvent::RecordingsChanged{});

  auto transcribed = parts(engine).asr->transcribe(ctx, settings, job.path);
  asr::TranscriptRecord record;
  if (transcribed) {
    record = std::move(*transcribed);
  } else {
    std::string error = asr::display(transcribed.error());
    log::warn(kLogTarget, "ASR failed for {}: {}", job.name, error);
    // The recording's length is not known here, so a failed record carries 0 seconds.
    record = whole_file_failure_record(settings.provider, 0.0, std::move(error));
  }
  // The recording may have been deleted while it was transcribed: its text is then dropped, not
  // written back beside nothing, cached, delivered or shown. A write that failed is ignored.
  if (parts(engine).sidecars->write(job.path, record) == SidecarStore::Written::RecordingGone) {
    // Removes the "processing" marker, which would otherwise stay in the cache for a deleted
    // recording. The lock is a temporary that ends with this statement, before the event goes out.
    parts(engine).inner->write()->transcript_cache.erase(job.name);
    engine.send_event(CoreEvent::RecordingsChanged{});
    return;
  }

  std::optional<std::string> note;
  // Delivery comes after the transcript is written and before the lock is taken again, as it waits
  // for a pool job.
  if (job.inject && record.status == "done" && !record.text.empty()) {
    note = deliver(engine, ctx, record.text, mode);
  }
  HudState hud;
  std::uint64_t generation = 0;
  {
    auto state = parts(engine).inner->write();
    state->insert_transcript_cached(job.name, record);
    // Takes over the HUD. If a dictation's Finish carries generation 7 and this makes it 8, that
    // dictation's late outcome no longer matches and stays off the HUD.
    generation = ++state->hud_generation;
    show_outcome(*state, record, note);
    // Copied under the lock, so that the event shows this outcome and not a later change.
    hud = state->hud;
  }
  engine.send_event(CoreEvent::Hud{std::move(hud)});
  engine.send_event(CoreEvent::RecordingsChanged{});
  engine.emit_snapshot();
  engine.schedule_hud_hide(generation, engine.timings().hud_hide.connection_lost);
}

}  // namespace

// Accepts "kestrival-1.wav" but not "kestrival-1.partial.wav", which is an unfinished recording.
// Refusing both kinds of slash keeps the name a single path component, which matters because it is
// joined to the recordings directory.
bool is_finished_recording_name(std::string_view name) {
  return starts_with(name, "kestrival-") && ends_with(name, ".wav") &&
         name.find(".partial.") == std::string_view::npos &&
         name.find_first_of("/\\") == std::string_view::npos;
}

// Success means that the request was accepted, not that the text is ready. The same name may be
// queued more than once, and each job then runs in full.
Result<void, std::string> retranscribe(const KestrivalEngine& engine, const std::string& name,
                                       bool auto_paste) {
  if (!is_finished_recording_name(name)) return fail(std::string(kNotAFinishedRecording));
  std::filesystem::path path;
  {
    auto state = parts(engine).inner->write();
    auto joined = recording_path(state->config.recordings_dir, name);
    if (!joined || !is_existing_file(*joined)) return fail(std::string(kRecordingNotFound));
    path = std::move(*joined);
    // Set before the job is sent; otherwise a quick worker could write "processing" first and have
    // it overwritten by "queued".
    state->insert_transcript_cached(name, marker_record("queued"));
  }
  engine.send_event(CoreEvent::RecordingsChanged{});
  // A worker that is gone loses the job; its marker stays.
  auto jobs = parts(engine).asr_jobs;
  (void)jobs.send(RetranscribeJob{name, std::move(path), auto_paste});
  return {};
}

Result<void, std::string> spawn_asr_worker(const KestrivalEngine& engine,
                                           sync::mpsc::Receiver<RetranscribeJob> jobs) {
  auto worker = engine.spawn_controlled_task(
      "asr-worker", [engine, jobs = std::move(jobs)](const sync::Context& ctx) mutable {
        // The loop ends when recv yields no job. A running job is finished before the next one is
        // taken, so two never write the same transcript at once.
        while (auto job = jobs.recv(ctx))
          run_job(engine, ctx, std::move(*job));
      });
  if (!worker) return fail(std::move(worker.error()));
  // The handle is stored after the task has started, so jobs may already be running by then; the
  // mutex guards only the handle.
  std::lock_guard lock(parts(engine).asr_worker->mutex);
  parts(engine).asr_worker->worker = std::move(*worker);
  return {};
}

}  // namespace kestrival::core::engine
