// Transcription of one finished recording: the WAV check, the silence gate and the provider.
#include "kestrival/asr/runner.hpp"

#include <mutex>

#include "kestrival/base/text.hpp"
#include "records.hpp"

namespace kestrival::asr {
namespace {

constexpr std::string_view kLocalModel = "SenseVoiceSmall INT8";
// Recorded as the model when the silence check alone decided the result and no provider was asked.
constexpr std::string_view kSilenceModel = "silence-gate";
constexpr std::string_view kDisabledModel = "disabled";

// Without its time-outs the client still works: where they cannot be set, it is built without.
Result<net::HttpClient, net::Error> build_client(const AsrTimings& timings) {
  net::ClientOptions options;
  options.connect_timeout = timings.cloud_connect;
  options.timeout = timings.cloud_request;
  auto client = net::HttpClient::build(options);
  if (client) return client;
  return net::HttpClient::build();
}

}  // namespace

AsrRunner::AsrRunner(sync::BlockingPool& pool, AsrTimings timings)
    : pool_(pool), timings_(timings) {}

// Builds the client on the first call, once even if threads race. The outcome is kept either way,
// so a failed build is returned to later callers too. The pointer refers into the runner and must
// not outlive it.
Result<const net::HttpClient*, net::Error> AsrRunner::cloud_client() {
  std::call_once(client_built_, [this] { client_.emplace(build_client(timings_)); });
  if (!*client_) return fail((*client_).error());
  return &**client_;
}

// With keep_contents, the check runs on the bytes held in memory, so what is uploaded is what was
// checked, even if the file changes meanwhile. When read_upload gives nothing, the file is checked
// by path and the contents stay empty.
Result<AsrRunner::CheckedWav, AsrError> AsrRunner::check_file(const std::filesystem::path& wav,
                                                              bool keep_contents) {
  if (keep_contents) {
    if (auto contents = read_upload(wav)) {
      auto check = check_wav_contents(*contents);
      if (!check) return fail(std::move(check.error()));
      return CheckedWav{*check, std::move(*contents)};
    }
  }
  auto check = check_wav_and_silence(wav);
  if (!check) return fail(std::move(check.error()));
  return CheckedWav{*check, {}};
}

// The check's job is some tens of microseconds of work: its caller spins briefly, yielding, for
// the outcome before it sleeps on the job, which spares it a sleep and a wake-up.
Result<std::optional<AsrRunner::CheckedWav>, AsrError> AsrRunner::run_wav_check(
    const sync::Context& ctx, const std::filesystem::path& wav, std::function<bool()> saved,
    bool keep_contents) {
  using Outcome = Result<std::optional<CheckedWav>, AsrError>;
  auto [outcome_tx, outcome] = sync::oneshot::channel<Outcome>();
  // The job owns copies of all it uses and captures nothing of the runner or the stack, because it
  // can still be running after an abandoned wait.
  auto job = pool_.spawn_blocking(
      [wav, saved = std::move(saved), keep_contents, tx = std::move(outcome_tx)]() mutable {
        (void)std::move(tx).send([&]() -> Outcome {
          // Runs on the pool's thread before the file is opened. False gives an empty optional,
          // which is neither a record nor an error.
          if (saved && !saved()) return std::optional<CheckedWav>();
          auto checked = check_file(wav, keep_contents);
          if (!checked) return fail(std::move(checked.error()));
          return std::optional(std::move(*checked));
        }());
      });
  // Limits the spinning to 200 looks; after that the caller sleeps in job.wait.
  constexpr int kLooks = 200;
  // Closed without a value: the job threw, which its wait reports.
  if (auto got = outcome.try_recv_spinning(kLooks)) return std::move(*got);
  auto done = job.wait(ctx);
  if (!done) return fail(AsrError::invalid_wav("音频分析任务异常: " + sync::display(done.error())));
  return std::move(outcome.try_recv().value());  // sent before the job ended
}

Result<TranscriptRecord, AsrError> AsrRunner::transcribe(const sync::Context& ctx,
                                                         const AsrConfig& settings,
                                                         const std::filesystem::path& wav) {
  // The dereference holds because an empty optional comes back only when `saved` returns false,
  // and no `saved` is passed here.
  return *transcribe_once_saved(ctx, settings, wav, nullptr);
}

// Gives nullopt when `saved` reports false; otherwise a record or an error. The WAV check comes
// before the choice of provider, so a malformed recording fails even with recognition disabled.
std::optional<Result<TranscriptRecord, AsrError>> AsrRunner::transcribe_once_saved(
    const sync::Context& ctx, const AsrConfig& settings, const std::filesystem::path& wav,
    std::function<bool()> saved) {
  // The upload carries the bytes the check read.
  const bool uploads = settings.provider == AsrProvider::OpenAiCompatible;
  auto checked = run_wav_check(ctx, wav, std::move(saved), uploads);
  if (!checked) return fail(std::move(checked.error()));
  if (!*checked) return std::nullopt;
  const WavCheck& check = (*checked)->check;
  // Taken after the check, so the time spent on the check is not counted.
  const auto started = ctx.clock().now();
  // Silence is settled before the provider is looked at: a silent recording is neither uploaded
  // nor sent to the worker, and it is "empty" rather than "not_started" even when the provider is
  // Disabled.
  if (check.silent) {
    return finished_record("", check.seconds, whole_ms(ctx.clock().now() - started), "empty",
                           std::string(kSilenceModel));
  }
  switch (settings.provider) {
    case AsrProvider::Disabled:
      return finished_record("", check.seconds, 0, "not_started", std::string(kDisabledModel));
    case AsrProvider::OpenAiCompatible:
      // Moves only the contents out; `check` refers to the other member of the same object and
      // stays valid.
      return transcribe_cloud(ctx, settings, wav, check.seconds, std::move((*checked)->contents));
    case AsrProvider::LocalSenseVoice:
      return transcribe_local(ctx, settings, wav, check.seconds);
  }
  std::abort();
}

Result<TranscriptRecord, AsrError> AsrRunner::transcribe_local(const sync::Context& ctx,
                                                               const AsrConfig& settings,
                                                               const std::filesystem::path& wav,
                                                               double seconds) {
  // The worker gets a request built from the file's path, and the elapsed time recorded below is
  // the one it reports.
  auto reply = send_worker_req(ctx, settings, wav_request(wav));
  if (!reply) return fail(std::move(reply.error()));
  std::string text(text::trim(reply->text));
  // Must be worked out before `text` is moved into the record. A reply marked silent counts as
  // "empty" even if it carries text.
  const bool empty = reply->silent || text.empty();
  return finished_record(std::move(text), seconds, reply->elapsed_ms, empty ? "empty" : "done",
                         std::string(kLocalModel));
}

}  // namespace kestrival::asr
