// The client side of the local worker: the real script under Debian's python3 with the speech
// double, and a scripted stand-in where a worker must misbehave in ways the script never does.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <set>

#include "kestrival/asr/runner.hpp"
#include "kestrival/asr/worker_script.hpp"
#include "kestrival/base/log.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/fake_worker.hpp"
#include "kestrival/testkit/json_build.hpp"
#include "kestrival/testkit/speech_double.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/threads.hpp"
#include "kestrival/testkit/wav.hpp"

namespace kestrival::asr {
namespace {

namespace stdfs = std::filesystem;
using json::Value;
using namespace std::chrono_literals;

// Compared as whole texts, not prefixes. The start-failure test expects this same string both as
// the request's error and as the status hint.
constexpr std::string_view kStartFailed =
    "离线推理进程启动失败（请确认该 Python 环境已安装 sherpa-onnx 与 numpy）";
// Takes precedence over the missing-interpreter text: with neither a model nor an interpreter,
// this is the error reported.
constexpr std::string_view kNoModel = "缺少语音模型，请在「语音识别方式」中点击「准备离线语音」";
constexpr std::string_view kNoRuntime = "缺少推理环境，请在「语音识别方式」中点击「准备离线语音」";

// Signal 0 delivers nothing and just probes the pid. A child that was killed but not yet waited
// for still exists as a zombie and makes this return false, so true means the process has also
// been reaped. A refusal for lack of permission counts as still alive.
bool process_gone(std::int64_t pid) {
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Gives each test a model folder, settings that point at it, and a runner on its own pool, with
// time under the test's control. A wait inside the runner that depends on the clock ends when the
// test advances it, so tests of time limits must run the request on a task.
struct WorkerTest : testkit::ManualClockTest {
  testkit::TempHome home;
  testkit::SpeechDouble speech;
  stdfs::path model = home.home() / "model";
  AsrConfig settings;
  std::unique_ptr<sync::BlockingPool> pool;
  std::optional<AsrRunner> runner;

  void SetUp() override {
    // The runner checks the model files before it uses a worker: without tokens.txt a request
    // fails with kNoModel. They must therefore exist before the first request.
    stdfs::create_directories(model);
    std::ofstream(model / "model.int8.onnx") << "onnx";
    std::ofstream(model / "tokens.txt") << "tokens";
    settings = AsrConfig::default_with_dirs(model, testkit::debian_python3());
    pool = std::move(*sync::BlockingPool::start(2, "asr-test"));
    runner.emplace(*pool);
  }
  // The runner is shut down while the pool and the root context are still there, then destroyed
  // before the pool it holds. The check is needed because a test may already have reset both, as
  // the standard-error test does.
  void TearDown() override {
    if (runner) runner->shutdown(root);
    runner.reset();
    pool.reset();
    ManualClockTest::TearDown();
  }

  // Blocks the test's own thread until the reply or error is there. Use it where the outcome does
  // not depend on the clock moving, since nothing can advance the clock meanwhile.
  Result<WorkerResp, AsrError> send(const Value& request) {
    return runner->send_worker_req(root, settings, request);
  }
  // Runs the request on a task; the test drives the clock meanwhile.
  auto send_in_task(Value request) {
    // The request is captured by value because the task outlives this call. The settings are read
    // through the fixture, so a test must not change them until the task has delivered its result.
    return testkit::run_in_task(root, [this, request](const sync::Context& ctx) {
      return runner->send_worker_req(ctx, settings, request);
    });
  }
  // Lists one pid per recorded import of the speech package, in the order the workers started. A
  // process shows up once it has come as far as that import, and the scripted workers are not
  // listed here; their pids are read from their own log.
  std::vector<std::int64_t> worker_pids() const {
    std::vector<std::int64_t> out;
    for (const auto& load : speech.calls("import"))
      out.push_back(*load.find("pid")->get_i64());
    return out;
  }
};

// Success becomes a marker text, so a comparison with an expected error fails with a readable
// message when the request unexpectedly succeeds.
std::string error_text(const Result<WorkerResp, AsrError>& got) {
  return got ? std::string("<ok>") : display(got.error());
}

TEST_F(WorkerTest, WorkerIsStartedOnceAndReused) {
  testkit::write_wav(home.home() / "a.wav", testkit::square_wave(1600, 1000));
  // The texts are handed out one per decode, so getting the first and then the second shows that
  // both requests were decoded by a worker that kept its place in the list.
  speech.configure(testkit::json_object({{"texts", Value(Value::Array{"一", "二"})}}));
  auto first = send(wav_request(home.home() / "a.wav"));
  auto second = send(wav_request(home.home() / "a.wav"));
  ASSERT_TRUE(first) << error_text(first);
  ASSERT_TRUE(second) << error_text(second);
  EXPECT_EQ(first->text, "一");
  EXPECT_EQ(second->text, "二");
  ASSERT_EQ(worker_pids().size(), 1u);
  // Cloud settings do not concern the worker.
  settings.cloud_model = "other";
  // Just success is checked here, as the two configured texts have already been used.
  ASSERT_TRUE(send(wav_request(home.home() / "a.wav")));
  EXPECT_EQ(worker_pids().size(), 1u);
}

TEST_F(WorkerTest, StreamSessionGivesPartialAndFinalTextsInOrder) {
  speech.configure(
      testkit::json_object({{"texts", Value(Value::Array{"今天", "今天天气", "今天天气好。"})}}));
  // 3200 samples at 16 kHz are 0.2 s. The amplitude is high enough to count as speech, so the very
  // first push already yields a text.
  const auto chunk = testkit::square_wave(3200, 2000);
  ASSERT_TRUE(send(stream_start_request(7)));
  std::vector<std::string> texts;
  for (int i = 0; i < 2; ++i) {
    auto partial = send(stream_push_request(7, pcm_i16_to_b64(chunk)));
    ASSERT_TRUE(partial) << error_text(partial);
    texts.push_back(partial->text);
  }
  // The finish request brings a last chunk of its own, which must be part of the final decode.
  auto final = send(stream_finish_request(7, pcm_i16_to_b64(chunk)));
  ASSERT_TRUE(final) << error_text(final);
  texts.push_back(final->text);
  EXPECT_EQ(texts, (std::vector<std::string>{"今天", "今天天气", "今天天气好。"}));
  const auto fed = speech.calls("accept_waveform");
  ASSERT_EQ(fed.size(), 3u);
  // Every decode gets the whole recording so far, not just the new part: two pushes and the finish
  // make 3 x 3200 = 9600 samples.
  EXPECT_EQ(*fed[2].find("samples"), Value(9600));
}

TEST_F(WorkerTest, MissingModelOrInterpreterStartsNothing) {
  struct Case {
    const char* name;
    bool model;
    bool python;
    std::string_view error;
  };
  // The flags say what is present. The last row fixes the order of the checks: the model is looked
  // at before the interpreter.
  const Case cases[] = {
      {"no interpreter", true, false, kNoRuntime},
      {"no model", false, true, kNoModel},
      {"neither: the model is named", false, false, kNoModel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, so that the path broken for one case is intact again in the next.
    AsrConfig s = settings;
    if (!c.model) s.model_dir = home.home() / "absent";
    if (!c.python) s.worker_python = home.home() / "no-python";
    auto got = runner->send_worker_req(root, s, stream_start_request(1));
    EXPECT_EQ(error_text(got), c.error);
    EXPECT_FALSE(runner->model_status(s).runtime_available);
  }
  // Checked once after the loop, as a worker started by any of the cases would have left its
  // import in the record.
  EXPECT_TRUE(worker_pids().empty());
}

TEST_F(WorkerTest, RemovingTheModelFailsRequestsButKeepsTheWorker) {
  ASSERT_TRUE(send(stream_start_request(1)));
  // The files are checked for each request, even with a worker running that has long since loaded
  // them. The worker itself is left alone, so once the file is back the same process answers
  // again.
  stdfs::remove(model / "tokens.txt");
  EXPECT_EQ(error_text(send(stream_start_request(1))), kNoModel);
  std::ofstream(model / "tokens.txt") << "tokens";
  ASSERT_TRUE(send(stream_start_request(1)));
  EXPECT_EQ(worker_pids().size(), 1u);
}

TEST_F(WorkerTest, StartFailuresKillTheChildAndShowInTheStatus) {
  struct Case {
    const char* name;
    Value double_settings;
    std::string error;
  };
  // The first line on standard output has to be the ready line. Any other text there, even a
  // harmless warning, fails the start just as a model that cannot be loaded does.
  const Case cases[] = {
      {"a warning before the ready line",
       testkit::json_object({{"stdout_at_load", "UserWarning: something"}}),
       std::string(kStartFailed)},
      {"the model cannot be loaded", testkit::json_object({{"load_error", "bad model"}}),
       std::string(kStartFailed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    speech.configure(c.double_settings);
    EXPECT_EQ(error_text(send(stream_start_request(1))), c.error);
    // The status repeats the error of the last failed start, so a user sees the reason without
    // sending another request.
    const auto status = runner->model_status(settings);
    EXPECT_FALSE(status.runtime_available);
    EXPECT_EQ(status.runtime_hint, c.error);
    // The package is imported before either failure happens, so even a failed start has left its
    // pid here.
    ASSERT_FALSE(worker_pids().empty());
    EXPECT_TRUE(process_gone(worker_pids().back()));
  }
  // Clears the double's settings. The successful start that follows must replace the remembered
  // failure in the status.
  speech.configure(Value::object());
  ASSERT_TRUE(runner->warmup(root, settings));
  EXPECT_EQ(runner->model_status(settings).runtime_hint, "离线推理环境已验证");
}

TEST_F(WorkerTest, StartThatHangsTimesOutWithTheLimitInItsText) {
  struct Case {
    sync::Clock::duration limit;
    std::string error;
  };
  // Two limits, to show that both the wait and the number in the text come from the timings and
  // are not fixed.
  const Case cases[] = {{25s, "离线推理进程启动超时 (25s)"}, {7s, "离线推理进程启动超时 (7s)"}};
  speech.configure(testkit::json_object({{"load_delay_s", 3600}}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    AsrTimings timings;
    timings.worker_start = c.limit;
    // Replaces the fixture's runner, because the timings are passed in at construction.
    runner.emplace(*pool, timings);
    // The call record grows across cases, so the test waits for one more load than before and not
    // for a fixed count.
    const std::size_t loads = speech.calls("from_sense_voice").size();
    auto got = send_in_task(stream_start_request(1));
    // Makes sure the child is really stuck in its model load before time moves; its pid is then
    // also on record for the check at the end.
    ASSERT_TRUE(
        testkit::eventually([&] { return speech.calls("from_sense_voice").size() > loads; }));
    // The advance has to come after the runner has begun to wait. Moving the clock earlier would
    // push the deadline back with it, and the limit would never be reached.
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(c.limit);
    auto result = got.recv(testkit::real_time_limit());
    ASSERT_TRUE(result);
    EXPECT_EQ(error_text(*result), c.error);
    EXPECT_TRUE(process_gone(worker_pids().back()));
  }
}

TEST_F(WorkerTest, WorkerThatDiesOrHangsIsKilledAndReplaced) {
  struct Case {
    const char* name;
    Value double_settings;
    std::string error_start;
    bool hangs;
    bool ends_later = false;
  };
  // The error is compared as a prefix because the parse failure goes on with details of the reply.
  // The third worker is not killed for its garbage; it ends by itself a little later, which makes
  // the next request's outcome a matter of timing.
  const Case cases[] = {
      {"dies", testkit::json_object({{"exit_in_decode", 3}}), "离线推理进程意外退出", false},
      {"hangs", testkit::json_object({{"decode_delay_s", 3600}}),
       "离线推理响应超时 (20s)，已自动重启推理进程", true},
      {"answers garbage, then ends", testkit::json_object({{"garbage_in_decode", "Traceback"}}),
       "解析推理返回失败: ", false, true},
  };
  testkit::write_wav(home.home() / "a.wav", testkit::square_wave(1600, 1000));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    speech.configure(c.double_settings);
    ASSERT_TRUE(runner->warmup(root, settings));  // a fresh worker with these settings
    const std::int64_t pid = worker_pids().back();
    // On a task in every case, as the hanging one needs this thread to move the clock. The worker
    // is already warm, so the wait seen below is the one for the reply and not for the start.
    auto got = send_in_task(wav_request(home.home() / "a.wav"));
    if (c.hangs) {
      ASSERT_TRUE(clock.wait_for_waiters(1));
      clock.advance(20s);
    }
    auto result = got.recv(testkit::real_time_limit());
    ASSERT_TRUE(result);
    EXPECT_TRUE(error_text(*result).starts_with(c.error_start)) << error_text(*result);
    // Reset before another worker can start, so that the replacement decodes normally.
    speech.configure(Value::object());
    if (c.ends_later) {
      // Kept after its unreadable reply; whether the next request or the one after meets the
      // dead child depends on how soon it has exited.
      auto next = send(stream_start_request(1));
      if (!next) {
        EXPECT_TRUE(error_text(next) == "离线推理进程意外退出" ||
                    error_text(next).starts_with("io error: "))
            << error_text(next);
      }
    }
    // Whichever way the old worker ended, a request must succeed by now, and from a different
    // process.
    ASSERT_TRUE(send(stream_start_request(1)));
    EXPECT_NE(worker_pids().back(), pid);
    EXPECT_TRUE(process_gone(pid));
    // Unloaded, so that the next case's warm-up loads a worker with its own settings.
    clock.advance(1s);
    ASSERT_TRUE(runner->unload_if_idle(root, 1));
  }
}

TEST_F(WorkerTest, NoWorkerStartsAfterShutdown) {
  ASSERT_TRUE(send(stream_start_request(1)));
  // Kept for comparison: the same list at the end proves that the refused warm-up and request did
  // not launch a process that then failed.
  const auto started = worker_pids();
  runner->shutdown(root);
  EXPECT_TRUE(process_gone(started.back()));
  EXPECT_FALSE(runner->warmup(root, settings));
  EXPECT_FALSE(send(stream_start_request(2)));
  EXPECT_EQ(worker_pids(), started);
}

// A quit while the worker still loads its model does not wait for the load: the shutdown ends
// the starting worker, and the warm-up that started it fails at once. The manual clock never
// moves, so a shutdown that waited for the start's limit would never return.
TEST_F(WorkerTest, AShutdownEndsAWorkerStillLoadingItsModel) {
  speech.configure(testkit::json_object({{"load_delay_s", 3600}}));
  auto warm = testkit::run_in_task(
      root, [this](const sync::Context& ctx) { return runner->warmup(ctx, settings); });
  // The shutdown must meet a worker that already runs. Without this wait it could come before the
  // start and test nothing more than the refusal to start.
  ASSERT_TRUE(testkit::eventually([&] { return !worker_pids().empty(); }));
  auto shut = testkit::run_in_task(root, [this](const sync::Context& ctx) {
    runner->shutdown(ctx);
    return true;
  });
  // Received in real time, since the manual clock stands still until the last line of the test.
  EXPECT_TRUE(shut.recv(testkit::real_time_limit()));
  const auto warmed = warm.recv(testkit::real_time_limit());
  ASSERT_TRUE(warmed);
  EXPECT_FALSE(*warmed);
  EXPECT_TRUE(process_gone(worker_pids().at(0)));
  // Ends a shutdown that waited, so that the test fails instead of hanging.
  clock.advance(1h);
}

TEST_F(WorkerTest, AbandonedRequestKillsTheWorker) {
  testkit::write_wav(home.home() / "a.wav", testkit::square_wave(1600, 1000));
  speech.configure(testkit::json_object({{"decode_delay_s", 3600}}));
  // The worker is started beforehand, so the one wait on the clock below belongs to the reply.
  ASSERT_TRUE(runner->warmup(root, settings));
  // A child context, so that stopping it abandons this request alone; the root is still needed for
  // the request that follows.
  const sync::Context caller = root.child();
  auto got = testkit::run_in_task(caller, [this](const sync::Context& ctx) {
    return runner->send_worker_req(ctx, settings, wav_request(home.home() / "a.wav"));
  });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  caller.stop();
  // The task is cut off before it has a result, so the receiver finds the channel dropped and not
  // an error from the runner.
  EXPECT_EQ(got.recv(testkit::real_time_limit()).error(), sync::OneshotError::Dropped);
  // Replies carry no request number. If the worker lived on, its late answer would be taken for
  // the answer to the next request.
  EXPECT_TRUE(process_gone(worker_pids().at(0)));
  speech.configure(Value::object());
  ASSERT_TRUE(send(stream_start_request(1)));  // a new worker takes over
  EXPECT_EQ(worker_pids().size(), 2u);
}

TEST_F(WorkerTest, ErrorRepliesKeepTheWorker) {
  // One reply per request, in this order. The array at the end fails because its first element,
  // which stands for `ok`, is a string; an array that starts with a boolean is readable.
  testkit::FakeWorker fake({R"({"ok": false})", "not json", R"({"ok": false, "error": "boom"})",
                            R"({"ok": true})", R"(["ok"])"});
  settings.worker_python = fake.program();
  // A refusal without an error text gets a general one, while a text given by the worker is passed
  // on unchanged, as with "boom" below.
  EXPECT_EQ(error_text(send(stream_start_request(1))), "未知推理错误");
  EXPECT_TRUE(error_text(send(stream_start_request(1))).starts_with("解析推理返回失败: "));
  EXPECT_EQ(error_text(send(stream_start_request(1))), "boom");
  auto bare = send(stream_start_request(1));
  ASSERT_TRUE(bare);
  // Members the reply leaves out take these defaults.
  EXPECT_EQ(*bare, (WorkerResp{true, "", false, 0, std::nullopt}));
  EXPECT_TRUE(error_text(send(stream_start_request(1))).starts_with("解析推理返回失败: "));
  const auto log = fake.log();
  ASSERT_EQ(log.size(), 6u);  // one start, five requests
  // The start command: "-c", the script, the model folder as given, the thread count.
  EXPECT_EQ(*log[0].find("argv"),
            Value(Value::Array{"-c", std::string(worker_script()), model.string(), "4"}));
  // The log holds the raw line with its newline, so this pins the exact bytes a worker receives.
  EXPECT_EQ(*log[1].find("request"), Value("{\"cmd\":\"stream_start\",\"session\":1}\n"));
}

TEST_F(WorkerTest, OutputThatIsNotUtf8OrOverlongIsAFailedReadThatEndsTheWorker) {
  const std::string not_text =
      display(AsrError::io_error(std::make_error_code(std::errc::illegal_byte_sequence)));
  const std::string too_long = "离线推理进程输出的一行超过 8 MiB，已结束该进程";
  // 8388609 bytes, one more than the 8 MiB limit, so the limit itself is what trips.
  const std::string overlong(8 * 1024 * 1024 + 1, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    std::string first_line;
    std::string error;
  };
  // The ready line and a reply are both covered, because the same read failure must end the worker
  // during its start as well as during a request.
  const Case cases[] = {
      {"the ready line",
       {},
       testkit::FakeWorker::hex("7b227265616479223a2074727565ff7d"),
       not_text},
      {"a reply",
       {testkit::FakeWorker::hex("7b226f6b223a20747275652c202274657874223a2022ff227d")},
       R"({"ready": true})",
       not_text},
      {"an overlong ready line", {}, overlong, too_long},
      {"an overlong reply", {overlong}, R"({"ready": true})", too_long},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::FakeWorker fake(c.replies, c.first_line);
    settings.worker_python = fake.program();
    EXPECT_EQ(error_text(send(stream_start_request(1))), c.error);
    const auto first = fake.log();
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(process_gone(*first[0].find("pid")->get_i64()));
    // Killed, so the next request starts another worker.
    EXPECT_EQ(error_text(send(stream_start_request(1))), c.error);
    // A set, because a worker logs its start and its requests with the same pid. Two distinct
    // values mean exactly two processes over the two requests.
    std::set<std::int64_t> started;
    for (const auto& entry : fake.log())
      started.insert(*entry.find("pid")->get_i64());
    EXPECT_EQ(started.size(), 2u);
  }
}

TEST_F(WorkerTest, ThreadCountChangeRestartsTheWorker) {
  ASSERT_TRUE(send(stream_start_request(1)));
  // The count is passed on the worker's command line, so a running process cannot take it over and
  // has to be replaced. The settings start out with 4.
  settings.threads = 2;
  ASSERT_TRUE(send(stream_start_request(1)));
  const auto loads = speech.calls("from_sense_voice");
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(*loads[0].find("kwargs")->find("num_threads"), Value(4));
  EXPECT_EQ(*loads[1].find("kwargs")->find("num_threads"), Value(2));
  EXPECT_TRUE(process_gone(worker_pids().at(0)));
}

TEST_F(WorkerTest, IdleUnloadAfterTheLimitOnly) {
  EXPECT_FALSE(runner->unload_if_idle(root, 300));  // nothing runs
  ASSERT_TRUE(send(stream_start_request(1)));
  // One second short of the limit. The refused attempt must not count as use: one more second
  // makes 300, and the unload then succeeds.
  clock.advance(299s);
  EXPECT_FALSE(runner->unload_if_idle(root, 300));
  EXPECT_FALSE(runner->unload_if_idle(root, 0));
  clock.advance(1s);
  // A limit of 0 means never unload, even when the worker has been idle long enough for the limit
  // of 300.
  EXPECT_FALSE(runner->unload_if_idle(root, 0));
  EXPECT_TRUE(runner->unload_if_idle(root, 300));
  EXPECT_TRUE(process_gone(worker_pids().at(0)));
  // Unloading is not a shutdown: the next request simply starts another worker.
  ASSERT_TRUE(send(stream_start_request(1)));
  EXPECT_EQ(worker_pids().size(), 2u);
}

TEST_F(WorkerTest, StreamCancel) {
  // No worker: nothing is started.
  runner->stream_cancel(root, 4);
  EXPECT_TRUE(worker_pids().empty());

  // Replies for the start of the session and the first cancel; the second cancel gets none.
  testkit::FakeWorker fake({R"({"ok": true})", "anything", testkit::FakeWorker::kHang});
  settings.worker_python = fake.program();
  ASSERT_TRUE(send(stream_start_request(4)));
  runner->stream_cancel(root, 4);  // any line will do
  // On a task, because this cancel waits for a reply that does not come and needs the clock to
  // move.
  auto got = testkit::run_in_task(root, [this](const sync::Context& ctx) {
    runner->stream_cancel(ctx, 4);
    return true;
  });
  // Four entries: the start command, the stream start and two cancels. By then the worker has read
  // the second cancel.
  ASSERT_TRUE(testkit::eventually([&] { return fake.log().size() == 4; }));
  ASSERT_TRUE(clock.wait_for_waiters(1));
  // One second is all a cancel waits. After that the silent worker is killed, as the last check
  // shows, since a late line from it would be mistaken for another reply.
  clock.advance(1s);
  ASSERT_TRUE(got.recv(testkit::real_time_limit()));
  const auto log = fake.log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(*log[2].find("request"), Value("{\"cmd\":\"stream_cancel\",\"session\":4}\n"));
  EXPECT_TRUE(process_gone(*log[0].find("pid")->get_i64()));
}

TEST_F(WorkerTest, StandardErrorIsLoggedAndNeverBlocksTheWorker) {
  // The sink runs on whichever thread logs, so it needs a lock. The reads further down do without
  // one, as the threads have ended and the sink has been removed by then.
  std::mutex mutex;
  std::vector<std::string> lines;
  log::set_filter(*log::Filter::parse("kestrival_asr=warn"));
  log::set_sink([&](std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  });
  // Surrounding blanks are trimmed, the empty line is skipped and the long one is split. The line
  // that is not UTF-8 ends the logging, so the text after it does not appear. The further 1 MiB is
  // far more than a pipe holds: if reading stopped together with the logging, the worker would
  // block and the request below would fail.
  speech.configure(testkit::json_object(
      {{"stderr_at_load",
        Value(Value::Array{"  loading model  ", "", std::string(70000, 'a'),
                           testkit::json_object({{"hex", "ff0a"}}), "after the bad line"})},
       {"stderr_fill", 1 << 20}}));
  EXPECT_TRUE(send(stream_start_request(1)));
  runner->shutdown(root);
  // The runner goes before its pool; both must be gone before the test looks for threads still
  // alive.
  runner.reset();
  pool.reset();
  ASSERT_TRUE(testkit::no_live_threads());  // the standard-error task has ended
  // The sink refers to the local mutex and vector, so it has to be removed before they go out of
  // scope.
  log::set_sink({});
  log::set_filter(log::Filter::default_filter());
  // One for the trimmed line and two for the pieces of the long one.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with(" kestrival_asr] sensevoice worker stderr: loading model\n"))
      << lines[0];
  // A line longer than 64 KiB comes in pieces.
  EXPECT_TRUE(lines[1].ends_with(": " + std::string(65536, 'a') + "\n"));
  // The remaining 4464 bytes form a message of their own; nothing of the line is lost.
  EXPECT_TRUE(lines[2].ends_with(": " + std::string(70000 - 65536, 'a') + "\n"));
}

TEST_F(WorkerTest, WorkerPipesDoNotLeakIntoOtherChildren) {
  ASSERT_TRUE(send(stream_start_request(1)));
  // Started by a second runner while the first worker is alive with its pipes open, which is when
  // a descriptor could be inherited. A leaked write end would keep the first worker's input open
  // after the runner had closed it, and the worker would not see the end of its input.
  testkit::FakeWorker fake({});
  AsrRunner other(*pool);
  AsrConfig s = settings;
  s.worker_python = fake.program();
  ASSERT_TRUE(other.warmup(root, s));
  other.shutdown(root);
  // The three standard streams and the listing's own descriptor.
  EXPECT_EQ(fake.log().at(0).find("fds")->get_array()->size(), 4u)
      << json::to_string(*fake.log().at(0).find("fds"));
}

TEST_F(WorkerTest, ModelStatusFollowsTheLastStart) {
  EXPECT_EQ(runner->model_status(settings).runtime_hint, "等待本地模型加载验证");
  ASSERT_TRUE(runner->warmup(root, settings));
  auto status = runner->model_status(settings);
  EXPECT_TRUE(status.installed);
  EXPECT_TRUE(status.runtime_available);
  EXPECT_EQ(status.runtime_hint, "离线推理环境已验证");
  // A verified start holds just for settings that would start the same worker. With another thread
  // count the status goes back to waiting for a check.
  AsrConfig more_threads = settings;
  more_threads.threads = 8;
  EXPECT_EQ(runner->model_status(more_threads).runtime_hint, "等待本地模型加载验证");
  AsrConfig cloud = settings;
  cloud.provider = AsrProvider::OpenAiCompatible;
  // With a cloud provider a warm-up succeeds without touching the worker; the pid count shows that
  // none was started.
  ASSERT_TRUE(runner->warmup(root, cloud));  // nothing to do
  EXPECT_EQ(worker_pids().size(), 1u);
}

// Samples are encoded as little-endian 16-bit values: 1 is the bytes 01 00, hence "AQA=". One
// sample is two bytes and needs one padding sign, two samples need two, and three fill six bytes
// and need none. The extremes -32768 and 32767 guard the sign handling.
TEST(PcmText, LengthAndPadding) {
  struct Case {
    std::vector<std::int16_t> samples;
    std::string text;
  };
  const Case cases[] = {
      {{}, ""},
      {{1}, "AQA="},
      {{1, -1, 256}, "AQD//wAB"},
      {{-32768, 32767}, "AID/fw=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pcm_i16_to_b64(c.samples), c.text);
  }
}

// Members come out sorted by name and text beyond ASCII is left unescaped. A push asks for a
// decode unless told otherwise; a finish has no such member.
TEST(WorkerRequests, WireForm) {
  EXPECT_EQ(request_line(stream_push_request(3, "AQA=")),
            "{\"cmd\":\"stream_push\",\"decode\":true,\"pcm_b64\":\"AQA=\",\"session\":3}\n");
  EXPECT_EQ(request_line(stream_finish_request(3, "")),
            "{\"cmd\":\"stream_finish\",\"pcm_b64\":\"\",\"session\":3}\n");
  EXPECT_EQ(request_line(wav_request("/录音/a.wav")),
            "{\"cmd\":\"wav\",\"wav\":\"/录音/a.wav\"}\n");
}

TEST(WorkerReplies, Reading) {
  struct Case {
    const char* text;
    std::optional<WorkerResp> expect;
  };
  // A null error counts as absent, unknown members are ignored, and an array is read by position.
  // Refused are a reply without `ok`, a repeated member and a negative time.
  const Case cases[] = {
      {R"({"ok": true})", WorkerResp{true, "", false, 0, std::nullopt}},
      {R"({"ok": false, "error": null, "extra": 1})",
       WorkerResp{false, "", false, 0, std::nullopt}},
      {R"({"ok": true, "text": "x", "silent": true, "elapsed_ms": 12})",
       WorkerResp{true, "x", true, 12, std::nullopt}},
      {R"([true, "x"])", WorkerResp{true, "x", false, 0, std::nullopt}},
      {R"({"text": "x"})", std::nullopt},
      {R"({"ok": true, "ok": true})", std::nullopt},
      {R"({"ok": true, "elapsed_ms": -1})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = json::read_text<WorkerResp>(c.text);
    ASSERT_EQ(got.has_value(), c.expect.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.expect);
    }
  }
}

}  // namespace
}  // namespace kestrival::asr
