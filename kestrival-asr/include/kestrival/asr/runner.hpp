// The recognition runner shared by every engine task: transcription of finished recordings (the
// WAV check with its silence gate, then the local worker or the cloud service), and the one local
// worker process with its line protocol.
//
// Threads: every member may be called from any thread at once. Exchanges with the worker process
// (its start included) are serialised by the worker slot, in arrival order; cloud requests are
// not serialised and share the HTTP client's connection pool. The calls block; a stopped Context
// abandons them (sync::Cancelled), and a worker whose exchange was abandoned is killed.
// The Contexts given to one runner must read one clock: it stamps the worker's last use.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "kestrival/asr/config.hpp"
#include "kestrival/asr/error.hpp"
#include "kestrival/asr/model_status.hpp"
#include "kestrival/asr/transcript.hpp"
#include "kestrival/asr/wav_check.hpp"
#include "kestrival/asr/worker_protocol.hpp"
#include "kestrival/asr/worker_slot.hpp"
#include "kestrival/base/json.hpp"
#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/blocking_pool.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/lock_order.hpp"
#include "kestrival/net/client.hpp"

namespace kestrival::asr {

// Every time limit of recognition.
struct AsrTimings {
  sync::Clock::duration worker_start = std::chrono::seconds(25);    // until the ready line
  sync::Clock::duration worker_request = std::chrono::seconds(20);  // until the reply line
  sync::Clock::duration stream_cancel = std::chrono::seconds(1);    // until the cancel's reply
  std::chrono::milliseconds cloud_connect = std::chrono::seconds(10);
  std::chrono::milliseconds cloud_request = std::chrono::seconds(30);  // the whole exchange
};

// What the last attempt to start or reuse a worker found.
struct WorkerProbe {
  std::filesystem::path model_dir;
  std::optional<std::filesystem::path> python;  // what the interpreter search found
  std::optional<std::string> error;             // the display text of its failure
  std::size_t threads = 0;
};

class AsrRunner {
 public:
  // `pool` runs the WAV checks and file reads; it must outlive the runner.
  // Destroying the runner kills a running worker.
  explicit AsrRunner(sync::BlockingPool& pool, AsrTimings timings = {});
  AsrRunner(const AsrRunner&) = delete;
  AsrRunner& operator=(const AsrRunner&) = delete;

  // The recording at `wav` as a transcript: the WAV check first (for every provider), then the
  // silence gate, then the provider. Writes nothing.
  [[nodiscard]] Result<TranscriptRecord, AsrError> transcribe(const sync::Context& ctx,
                                                              const AsrConfig& settings,
                                                              const std::filesystem::path& wav);
  // transcribe() for a recording whose file may still be being saved at `wav`: the pool job that
  // checks it runs `saved` first (blocking) and touches the file only when that returns true.
  // Nothing when it returns false.
  [[nodiscard]] std::optional<Result<TranscriptRecord, AsrError>> transcribe_once_saved(
      const sync::Context& ctx, const AsrConfig& settings, const std::filesystem::path& wav,
      std::function<bool()> saved);
  // The cloud provider's step of transcribe(): one multipart POST of the file to the service, no
  // retry. `seconds` is the WAV check's length; `contents`, the file as the check read it whole
  // (empty: read here).
  [[nodiscard]] Result<TranscriptRecord, AsrError> transcribe_cloud(
      const sync::Context& ctx, const AsrConfig& settings, const std::filesystem::path& wav,
      double seconds, std::string contents = {});

  // One request to the worker (started or replaced first when needed); only replies with `ok`
  // true come back.
  [[nodiscard]] Result<WorkerResp, AsrError> send_worker_req(const sync::Context& ctx,
                                                             const AsrConfig& settings,
                                                             const json::Value& request);
  // Gets a worker loaded ahead of the first request (local provider only); sends nothing.
  [[nodiscard]] Result<void, AsrError> warmup(const sync::Context& ctx, const AsrConfig& settings);
  // Drops the worker's streaming state; a worker that does not answer in time is killed.
  // Nothing is sent when no worker runs.
  void stream_cancel(const sync::Context& ctx, std::uint64_t session);
  // Kills the worker when its last reply is at least `limit_secs` old (0: never). A worker in use
  // is not idle: this never waits for the slot.
  bool unload_if_idle(const sync::Context& ctx, std::uint64_t limit_secs);
  // Kills the worker; from then on no worker starts (requests fail with "operation canceled").
  // A worker still starting (loading its model, which may take many seconds) is killed at once,
  // so the shutdown does not wait for the start's limit.
  void shutdown(const sync::Context& ctx);

  // The file-based status, verified by the last start attempt when that was made with the same
  // model folder, interpreter and thread count. Blocking (file checks).
  [[nodiscard]] ModelStatus model_status(const AsrConfig& settings) const;

 private:
  using Slot = std::optional<WorkerProc>;
  [[nodiscard]] Result<void, AsrError> ensure_worker_locked(Slot& slot, const sync::Context& ctx,
                                                            const AsrConfig& settings);
  [[nodiscard]] Result<void, AsrError> start_or_reuse(
      Slot& slot, const sync::Context& ctx, const AsrConfig& settings,
      const std::optional<std::filesystem::path>& python);
  [[nodiscard]] Result<WorkerProc, AsrError> start_worker(const sync::Context& ctx,
                                                          const AsrConfig& settings,
                                                          const std::filesystem::path& python);
  [[nodiscard]] Result<WorkerResp, AsrError> exchange(Slot& slot, const sync::Context& ctx,
                                                      const json::Value& request);
  // The check's verdict and, when it was asked to keep it, the file it read whole for the upload
  // (empty when it was not asked, or the file could not be read whole within the upload's
  // bound: the upload then reads it and says why).
  struct CheckedWav {
    WavCheck check;
    std::string contents;
  };
  // Nothing when `saved` returned false.
  [[nodiscard]] Result<std::optional<CheckedWav>, AsrError> run_wav_check(
      const sync::Context& ctx, const std::filesystem::path& wav, std::function<bool()> saved,
      bool keep_contents);
  // Blocking: the check of the file, read whole for the upload when `keep_contents` (one read
  // for both), else streamed.
  [[nodiscard]] static Result<CheckedWav, AsrError> check_file(const std::filesystem::path& wav,
                                                               bool keep_contents);
  // Blocking: the whole file, as the upload carries it.
  [[nodiscard]] static Result<std::string, AsrError> read_upload(const std::filesystem::path& wav);
  // The POST of `contents`; `started` is when the cloud step began.
  [[nodiscard]] Result<TranscriptRecord, AsrError> upload(const sync::Context& ctx,
                                                          const AsrConfig& settings,
                                                          const std::filesystem::path& wav,
                                                          std::string contents, double seconds,
                                                          sync::Clock::time_point started);
  // The cloud's client, built by the first upload: building it loads libcurl, which nothing
  // before a cloud transcription needs.
  [[nodiscard]] Result<const net::HttpClient*, net::Error> cloud_client();
  [[nodiscard]] Result<TranscriptRecord, AsrError> transcribe_local(
      const sync::Context& ctx, const AsrConfig& settings, const std::filesystem::path& wav,
      double seconds);

  sync::BlockingPool& pool_;
  AsrTimings timings_;
  std::once_flag client_built_;
  std::optional<Result<net::HttpClient, net::Error>> client_;
  WorkerSlot worker_;
  mutable sync::RankedMutex probe_mutex_{sync::LockRank::Probe};
  std::optional<WorkerProbe> probe_;
  std::atomic<bool> shut_down_{false};
  // The child whose ready line is awaited, which shutdown() kills; killed under the mutex, so
  // that it is never the one the starting thread kills and reaps.
  std::mutex starting_mutex_;
  process::Child* starting_ = nullptr;
};

}  // namespace kestrival::asr
