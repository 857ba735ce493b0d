// The client side of the local worker: start, reuse and kill the child, one exchange at a time,
// and the status verified by the last start.
//
// One request is in flight at most (the slot's lock is held for the whole exchange), so a reply
// needs no identifier. Every path that could leave a request unanswered (time-out, pipe failure,
// end of output, an abandoned wait) kills the worker, so a late reply is never taken for the
// answer to a later request.
#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "kestrival/asr/runner.hpp"
#include "kestrival/asr/worker_script.hpp"
#include "kestrival/base/log.hpp"
#include "kestrival/base/sync/errors.hpp"
#include "kestrival/base/sync/select.hpp"
#include "kestrival/base/sync/task.hpp"
#include "kestrival/base/text.hpp"
#include "paths.hpp"

namespace kestrival::asr {
namespace {

constexpr std::string_view kLogTarget = "kestrival_asr";

constexpr std::string_view kNoModel = "缺少语音模型，请在「语音识别方式」中点击「准备离线语音」";
constexpr std::string_view kNoRuntime = "缺少推理环境，请在「语音识别方式」中点击「准备离线语音」";
constexpr std::string_view kSpawnFailed = "启动离线推理进程失败: {}";
constexpr std::string_view kNoStdin = "无法获取 worker stdin";
constexpr std::string_view kNoStdout = "无法获取 worker stdout";
constexpr std::string_view kStartTimeout = "离线推理进程启动超时 ({}s)";
constexpr std::string_view kStartFailed =
    "离线推理进程启动失败（请确认该 Python 环境已安装 sherpa-onnx 与 numpy）";
constexpr std::string_view kReplyTimeout = "离线推理响应超时 ({}s)，已自动重启推理进程";
constexpr std::string_view kExited = "离线推理进程意外退出";
constexpr std::string_view kLineTooLong = "离线推理进程输出的一行超过 {} MiB，已结束该进程";
constexpr std::string_view kUnreadable = "解析推理返回失败: ";
constexpr std::string_view kUnknownError = "未知推理错误";
constexpr std::string_view kVerified = "离线推理环境已验证";

// A standard-error line longer than this is logged in pieces.
constexpr std::size_t kStderrLineBytes = 64 * 1024;
// The longest ready or reply line taken from the worker. A reply carries the text of one
// utterance of at most a minute, far below this; a worker that writes on without a line feed
// would otherwise grow the client until the time limit, so such a line fails its request and
// ends the worker instead of being read whole.
constexpr std::size_t kReplyLineMiB = 8;
constexpr std::size_t kReplyLineBytes = kReplyLineMiB * 1024 * 1024;

AsrError message(std::string_view text) {
  return AsrError::message(std::string(text));
}

// A limit as the whole seconds the texts give it.
long long whole_seconds(sync::Clock::duration limit) {
  return std::chrono::duration_cast<std::chrono::seconds>(limit).count();
}

AsrError io_error(const process::ProcessError& error) {
  return AsrError::io_error(std::error_code(error.os_code, std::system_category()));
}

// The failure of a read of the worker's output that did not bring a line.
AsrError read_failure(const process::ProcessError& error, std::string_view timeout_text,
                      sync::Clock::duration limit) {
  switch (error.kind) {
    case process::ProcessError::Kind::TimedOut:
      return AsrError::message(fmt::format(fmt::runtime(timeout_text), whole_seconds(limit)));
    case process::ProcessError::Kind::LineTooLong:
      return AsrError::message(fmt::format(fmt::runtime(kLineTooLong), kReplyLineMiB));
    case process::ProcessError::Kind::Os:
      return io_error(error);
  }
  std::abort();
}

// The worker's output is UTF-8 text: a line that is not is a failed read, not a reply.
AsrError not_text() {
  return AsrError::io_error(std::make_error_code(std::errc::illegal_byte_sequence));
}

// The forced kill and the wait for the exit, errors of both ignored. The wait is not the
// caller's: an abandoned caller must still leave no child behind.
void kill_child(process::Child& child) {
  (void)child.kill();
  sync::Context reap(sync::system_clock());
  (void)child.wait(reap);
}

void kill_worker(std::optional<WorkerProc>& slot) {
  if (!slot) return;
  std::optional<WorkerProc> worker = std::exchange(slot, std::nullopt);
  kill_child(worker->child);
}

// Logs the complete lines of `pending` and keeps the rest. After a line that is not UTF-8 the
// worker's output is no longer logged, but the pipe is still drained: a child blocked on a full
// standard error would stop answering.
void log_lines(std::string& pending, bool& logging, bool flush_all) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t newline = pending.find('\n', start);
    const std::size_t length = (newline == std::string::npos ? pending.size() : newline) - start;
    std::size_t end = 0;
    if (length > kStderrLineBytes || (length == kStderrLineBytes && newline == std::string::npos)) {
      end = start + kStderrLineBytes;  // a piece of an overlong line
    } else if (newline != std::string::npos) {
      end = newline;
    } else if (flush_all && length > 0) {
      end = pending.size();
    } else {
      break;
    }
    const std::string_view line(pending.data() + start, end - start);
    if (logging && !text::is_valid_utf8(line)) logging = false;
    if (logging && !text::trim(line).empty())
      log::warn(kLogTarget, "sensevoice worker stderr: {}", text::trim(line));
    start = (end < pending.size() && pending[end] == '\n') ? end + 1 : end;
  }
  pending.erase(0, start);
}

void copy_stderr_to_log(const sync::Context& ctx, const process::Pipe& err) {
  const int flags = ::fcntl(err.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(err.fd(), F_SETFL, flags | O_NONBLOCK) < 0) return;
  std::string pending;
  bool logging = true;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(err.fd(), chunk, sizeof chunk);
    if (n > 0) {
      pending.append(chunk, static_cast<std::size_t>(n));
      log_lines(pending, logging, false);
    } else if (n == 0) {
      break;
    } else if (errno == EAGAIN) {
      // Only a thread that cannot wait at all gets no index (there is no deadline): stop then.
      if (!sync::select(ctx, sync::Readable{err.fd()})) break;
    } else if (errno != EINTR) {
      break;
    }
  }
  log_lines(pending, logging, true);
}

// Nobody waits for this task: it ends when the child's standard error closes.
void spawn_stderr_task(process::Pipe err) {
  sync::Context root(sync::system_clock());
  auto task = sync::Task::spawn(
      "asr-stderr", root,
      [err = std::move(err)](const sync::Context& ctx) { copy_stderr_to_log(ctx, err); });
  if (task) task->detach();
}

bool is_ready_line(std::string_view line) {
  auto value = json::parse(line);
  if (!value || !value->is_object()) return false;
  const json::Value* ready = value->find("ready");
  return ready != nullptr && ready->get_bool() == true;
}

bool same_python(const std::optional<std::filesystem::path>& a,
                 const std::optional<std::filesystem::path>& b) {
  if (!a || !b) return !a && !b;
  return same_path(*a, *b);
}

}  // namespace

Result<WorkerProc, AsrError> AsrRunner::start_worker(const sync::Context& ctx,
                                                     const AsrConfig& settings,
                                                     const std::filesystem::path& python) {
  process::Command command(python);
  command.arg("-c")
      .arg(std::string(worker_script()))
      .arg(settings.model_dir.native())
      .arg(std::to_string(settings.threads))
      .stdin_mode(process::Stdio::Pipe)
      .stdout_mode(process::Stdio::Pipe)
      .stderr_mode(process::Stdio::Pipe)
      .die_with_parent(true);
  auto child = command.spawn();
  if (!child)
    return fail(AsrError::message(
        fmt::format(fmt::runtime(kSpawnFailed), process::display(child.error()))));
  // Before the ready wait, so that what the interpreter says while loading reaches the log.
  if (auto err = child->take_stderr(); err.is_open()) spawn_stderr_task(std::move(err));
  process::Pipe in = child->take_stdin();
  if (!in.is_open()) return fail(message(kNoStdin));
  process::Pipe out = child->take_stdout();
  if (!out.is_open()) return fail(message(kNoStdout));

  process::LineReader lines(std::move(out), kReplyLineBytes);
  auto ready = [&] {
    struct Starting {
      AsrRunner& runner;
      Starting(AsrRunner& r, process::Child& child) : runner(r) {
        std::lock_guard lock(runner.starting_mutex_);
        runner.starting_ = &child;
        // A shutdown that came since the check before the spawn ends this child too.
        if (runner.shut_down_.load()) (void)child.kill();
      }
      ~Starting() {
        std::lock_guard lock(runner.starting_mutex_);
        runner.starting_ = nullptr;
      }
    } starting(*this, *child);
    return lines.read_line(ctx.child(timings_.worker_start));
  }();
  if (shut_down_.load()) {
    kill_child(*child);
    return fail(AsrError::io_error(std::make_error_code(std::errc::operation_canceled)));
  }
  if (!ready) {
    kill_child(*child);
    return fail(read_failure(ready.error(), kStartTimeout, timings_.worker_start));
  }
  if (*ready && !text::is_valid_utf8(**ready)) {
    kill_child(*child);
    return fail(not_text());
  }
  if (!*ready || !is_ready_line(**ready)) {
    kill_child(*child);
    return fail(message(kStartFailed));
  }
  return WorkerProc{std::move(*child),  std::move(in), std::move(lines),
                    settings.model_dir, python,        ctx.clock().now(),
                    settings.threads};
}

Result<void, AsrError> AsrRunner::start_or_reuse(
    Slot& slot, const sync::Context& ctx, const AsrConfig& settings,
    const std::optional<std::filesystem::path>& python) {
  if (!is_sensevoice_installed(settings.model_dir)) return fail(message(kNoModel));
  if (!python) return fail(message(kNoRuntime));
  if (slot && same_path(slot->model_dir, settings.model_dir) && same_path(slot->python, *python) &&
      slot->threads == settings.threads) {
    auto exited = slot->child.try_wait();
    if (!exited || !exited->has_value()) return {};
  }
  kill_worker(slot);
  auto started = start_worker(ctx, settings, *python);
  if (!started) return fail(std::move(started.error()));
  slot.emplace(std::move(*started));
  return {};
}

Result<void, AsrError> AsrRunner::ensure_worker_locked(Slot& slot, const sync::Context& ctx,
                                                       const AsrConfig& settings) {
  // After shutdown no worker may start again: it would outlive the engine's end.
  if (shut_down_.load())
    return fail(AsrError::io_error(std::make_error_code(std::errc::operation_canceled)));
  auto python = detect_worker_python(settings.worker_python);
  auto outcome = start_or_reuse(slot, ctx, settings, python);
  WorkerProbe probe{settings.model_dir, python,
                    outcome ? std::nullopt : std::optional(display(outcome.error())),
                    settings.threads};
  std::lock_guard lock(probe_mutex_);
  probe_ = std::move(probe);
  return outcome;
}

Result<WorkerResp, AsrError> AsrRunner::exchange(Slot& slot, const sync::Context& ctx,
                                                 const json::Value& request) {
  // A worker that stops reading counts against the request's limit as one that stops answering.
  const sync::Context request_ctx = ctx.child(timings_.worker_request);
  try {
    if (auto wrote = slot->stdin_pipe.write_all(request_ctx, request_line(request)); !wrote) {
      kill_worker(slot);
      return fail(read_failure(wrote.error(), kReplyTimeout, timings_.worker_request));
    }
    auto line = slot->stdout_lines.read_line(request_ctx);
    if (!line) {
      kill_worker(slot);
      return fail(read_failure(line.error(), kReplyTimeout, timings_.worker_request));
    }
    if (!*line) {
      kill_worker(slot);
      return fail(message(kExited));
    }
    if (!text::is_valid_utf8(**line)) {
      kill_worker(slot);
      return fail(not_text());
    }
    slot->last_used = ctx.clock().now();
    auto reply = json::read_text<WorkerResp>(**line);
    if (!reply) return fail(AsrError::message(std::string(kUnreadable) + reply.error().display()));
    if (!reply->ok)
      return fail(AsrError::message(reply->error.value_or(std::string(kUnknownError))));
    return std::move(*reply);
  } catch (const sync::Cancelled&) {
    kill_worker(slot);
    throw;
  }
}

Result<WorkerResp, AsrError> AsrRunner::send_worker_req(const sync::Context& ctx,
                                                        const AsrConfig& settings,
                                                        const json::Value& request) {
  auto guard = worker_.lock(ctx);
  if (!guard) return fail(AsrError::io_error(std::make_error_code(std::errc::timed_out)));
  Slot& slot = guard->worker();
  if (auto ready = ensure_worker_locked(slot, ctx, settings); !ready)
    return fail(std::move(ready.error()));
  return exchange(slot, ctx, request);
}

Result<void, AsrError> AsrRunner::warmup(const sync::Context& ctx, const AsrConfig& settings) {
  if (settings.provider != AsrProvider::LocalSenseVoice) return {};
  auto guard = worker_.lock(ctx);
  if (!guard) return fail(AsrError::io_error(std::make_error_code(std::errc::timed_out)));
  return ensure_worker_locked(guard->worker(), ctx, settings);
}

void AsrRunner::stream_cancel(const sync::Context& ctx, std::uint64_t session) {
  auto guard = worker_.lock(ctx);
  if (!guard) return;
  Slot& slot = guard->worker();
  if (!slot) return;
  const sync::Context cancel_ctx = ctx.child(timings_.stream_cancel);
  try {
    auto wrote =
        slot->stdin_pipe.write_all(cancel_ctx, request_line(stream_cancel_request(session)));
    // Part of a line may be in the pipe: only a new worker can be trusted with the next request.
    if (!wrote && wrote.error().kind == process::ProcessError::Kind::TimedOut) kill_worker(slot);
    if (!wrote) return;
    auto line = slot->stdout_lines.read_line(cancel_ctx);
    if (!line && line.error().kind == process::ProcessError::Kind::TimedOut) kill_worker(slot);
  } catch (const sync::Cancelled&) {
    kill_worker(slot);
    throw;
  }
}

bool AsrRunner::unload_if_idle(const sync::Context& ctx, std::uint64_t limit_secs) {
  if (limit_secs == 0) return false;
  auto guard = worker_.try_lock();
  if (!guard) return false;
  Slot& slot = guard->worker();
  if (!slot) return false;
  const auto idle =
      std::chrono::duration_cast<std::chrono::seconds>(ctx.clock().now() - slot->last_used).count();
  if (idle < 0 || static_cast<std::uint64_t>(idle) < limit_secs) return false;
  kill_worker(slot);
  return true;
}

void AsrRunner::shutdown(const sync::Context& ctx) {
  shut_down_.store(true);
  {
    std::lock_guard lock(starting_mutex_);
    if (starting_) (void)starting_->kill();
  }
  auto guard = worker_.lock(ctx);
  if (guard) kill_worker(guard->worker());
}

ModelStatus AsrRunner::model_status(const AsrConfig& settings) const {
  ModelStatus status = inspect_model_status(settings);
  std::optional<WorkerProbe> probe;
  {
    std::lock_guard lock(probe_mutex_);
    probe = probe_;
  }
  if (!probe || !status.installed || !same_path(probe->model_dir, settings.model_dir) ||
      probe->threads != settings.threads ||
      !same_python(detect_worker_python(settings.worker_python), probe->python))
    return status;
  status.runtime_available = !probe->error;
  status.runtime_hint = probe->error.value_or(std::string(kVerified));
  return status;
}

}  // namespace kestrival::asr
