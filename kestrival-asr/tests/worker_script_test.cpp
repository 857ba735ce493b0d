// The embedded worker script, run under Debian's python3 with the speech package's test double.
#include "kestrival/asr/worker_script.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <variant>

#include "kestrival/asr/worker_protocol.hpp"
#include "kestrival/base/process.hpp"
#include "kestrival/testkit/json_build.hpp"
#include "kestrival/testkit/speech_double.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/threads.hpp"
#include "kestrival/testkit/wav.hpp"

namespace kestrival::asr {
namespace {

namespace stdfs = std::filesystem;
using json::Value;

// The worker under test, talked to line by line.
class Script {
 public:
  // Passes the same arguments as the runner does: "-c", the script, the model folder and the
  // thread count. The checks are EXPECTs because an ASSERT returns from its function with a void
  // return, which a constructor cannot do. Standard error is inherited, so a Python traceback
  // shows up in the test's output.
  Script(const stdfs::path& model_dir, int threads, std::optional<stdfs::path> cwd = {}) {
    const stdfs::path python = testkit::debian_python3();
    EXPECT_FALSE(python.empty()) << "Debian's python3 is not installed";
    process::Command command(python);
    command.arg("-c")
        .arg(std::string(worker_script()))
        .arg(model_dir.string())
        .arg(std::to_string(threads))
        .stdin_mode(process::Stdio::Pipe)
        .stdout_mode(process::Stdio::Pipe)
        .stderr_mode(process::Stdio::Inherit);
    if (cwd) command.current_dir(*cwd);
    auto child = command.spawn();
    EXPECT_TRUE(child.has_value());
    child_.emplace(std::move(*child));
    in_ = child_->take_stdin();
    out_.emplace(child_->take_stdout(), 1 << 26);
  }

  // The reader's result has two layers: a failed read or timeout, and a successful read that found
  // the end of the output. Both come back as empty, but a failed read also marks the test as
  // failed.
  std::optional<std::string> read() {
    auto line = out_->read_line(testkit::real_time_limit());
    EXPECT_TRUE(line.has_value());
    return line ? *line : std::nullopt;
  }
  void write(std::string_view line) {
    ASSERT_TRUE(in_.write_all(testkit::real_time_limit(), line));
  }
  // Counts on exactly one reply line per request. For input that gets no reply use write, or this
  // waits until the time limit.
  std::string ask(const Value& request) {
    write(request_line(request));
    return read().value_or("<end of output>");
  }
  Value ask_value(const Value& request) {
    auto reply = json::parse(ask(request));
    EXPECT_TRUE(reply.has_value());
    return reply ? *reply : Value();
  }
  // The worker ends when its input does, so the pipe has to be closed before the wait; the other
  // way round the wait would run into its limit.
  process::ExitStatus close_and_wait() {
    in_.close();
    auto status = child_->wait(testkit::real_time_limit());
    EXPECT_TRUE(status.has_value());
    return status.value_or(process::ExitStatus{});
  }

 private:
  // Declared first and so destroyed last, after both pipe ends taken from it.
  std::optional<process::Child> child_;
  process::Pipe in_;
  std::optional<process::LineReader> out_;
};

// Two bytes per sample before the encoding, so 1600 samples are 3200 bytes, or 0.1 s at 16 kHz.
std::string pcm(std::size_t samples, std::int16_t amplitude) {
  return pcm_i16_to_b64(testkit::square_wave(samples, amplitude));
}

// The model folder is named but not created. The script hands the paths to the recogniser, and
// with the double nothing opens them; the check that the files exist belongs to the runner.
struct ScriptTest : ::testing::Test {
  testkit::SpeechDouble speech;
  testkit::TempDir dir;
  stdfs::path model = dir / "model";
};

TEST_F(ScriptTest, LoadsTheModelOnceAndAnnouncesReadiness) {
  Script worker(model, 3);
  EXPECT_EQ(worker.read(), R"({"ready": true})");
  // No request has been sent yet, so the load recorded here happened before the ready line.
  const auto loads = speech.calls("from_sense_voice");
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].find("kwargs")->canonical(),
            testkit::json_object({{"debug", false},
                                  {"language", "auto"},
                                  {"model", model.string() + "/model.int8.onnx"},
                                  {"num_threads", 3},
                                  {"provider", "cpu"},
                                  {"tokens", model.string() + "/tokens.txt"},
                                  {"use_itn", true}}));
  EXPECT_TRUE(worker.close_and_wait().success());
}

TEST_F(ScriptTest, WavRequestsDecodeTheWholeFileUnlessItIsSilent) {
  // The blanks around the text are there to be trimmed: the reply must carry the bare text.
  speech.configure(testkit::json_object({{"texts", Value(Value::Array{"  你好 "})}}));
  testkit::write_wav(dir / "loud.wav", testkit::square_wave(1600, 1000));
  // An amplitude of 16 is about 0.0005 of full scale and counts as silence. The streaming test
  // uses 50, about 0.0015, for sound that is above silence but not yet speech.
  testkit::write_wav(dir / "quiet.wav", testkit::square_wave(1600, 16));
  Script worker(model, 1);
  ASSERT_TRUE(worker.read());

  // Without `cmd` a request is a wav request; the reply lists its members in this layout.
  const std::string reply =
      worker.ask(testkit::json_object({{"wav", (dir / "loud.wav").string()}}));
  // Compared up to the elapsed time, which differs from run to run.
  EXPECT_TRUE(reply.starts_with(R"({"ok": true, "text": "你好", "silent": false, "elapsed_ms": )"))
      << reply;
  const auto fed = speech.calls("accept_waveform");
  ASSERT_EQ(fed.size(), 1u);
  EXPECT_EQ(*fed[0].find("sample_rate"), Value(16000));
  EXPECT_EQ(*fed[0].find("samples"), Value(1600));
  EXPECT_EQ(*fed[0].find("dtype"), Value("float32"));
  // Samples are scaled by 1/32768. 1000/32768 is 125/4096, which a 32-bit float holds exactly, so
  // comparing for equality is sound.
  EXPECT_EQ(*fed[0].find("first"), Value(1000.0 / 32768.0));

  // A silent file is not recognised; its elapsed time is still measured, so it is not fixed.
  const std::string quiet =
      worker.ask(testkit::json_object({{"cmd", "wav"}, {"wav", (dir / "quiet.wav").string()}}));
  EXPECT_TRUE(quiet.starts_with(R"({"ok": true, "text": "", "silent": true, "elapsed_ms": )"))
      << quiet;
  // Still one decode, the loud file's: the silent one did not reach the recogniser.
  EXPECT_EQ(speech.calls("decode_stream").size(), 1u);
}

TEST_F(ScriptTest, FailedRequestsAreAnsweredAndTheNextIsServed) {
  // The recogniser fails with an exception that has no text: the reply carries that text as is.
  speech.configure(testkit::json_object({{"decode_error", ""}}));
  testkit::write_wav(dir / "loud.wav", testkit::square_wave(1600, 1000));
  Script worker(model, 1);
  ASSERT_TRUE(worker.read());
  struct Case {
    const char* name;
    std::string line;
    std::string error_part;
    bool whole = false;  // error_part is the whole error text
  };
  // One worker serves all the cases in turn, so every case but the first also shows that the
  // failure before it did not end the process. Malformed lines are written out by hand, since
  // request_line would produce valid JSON. "QUJDRA" has six characters, not a multiple of four,
  // and lacks its padding.
  const Case cases[] = {
      {"not JSON", "hello\n", "Expecting value"},
      {"not an object", "[1]\n", "not a JSON object"},
      {"missing file", request_line(testkit::json_object({{"wav", (dir / "none.wav").string()}})),
       "No such file or directory"},
      {"no wav member",
       R"({"cmd":"wav"})"
       "\n",
       "'wav'"},
      {"bad base64 padding",
       request_line(testkit::json_object({{"cmd", "stream_push"}, {"pcm_b64", "QUJDRA"}})),
       "padding"},
      {"the recogniser fails",
       request_line(testkit::json_object({{"wav", (dir / "loud.wav").string()}})), "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    worker.write(c.line);
    auto reply = json::parse(worker.read().value_or(""));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply->find("ok"), Value(false));
    ASSERT_NE(reply->find("error")->get_string(), nullptr);
    const std::string& error = *reply->find("error")->get_string();
    // An empty text is found in any string, so the search below would prove nothing for the last
    // case; it needs a comparison of the whole text.
    if (c.whole) {
      EXPECT_EQ(error, c.error_part);
    } else {
      EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    }
  }
  // An empty line gets no reply: the next line read answers the next request.
  worker.write("   \n\n");
  EXPECT_EQ(worker.ask(testkit::json_object({{"cmd", "stream_start"}, {"session", 1}})),
            R"({"ok": true, "text": "", "elapsed_ms": 0})");
}

// One step of a streaming conversation and what must come back.
struct Step {
  const char* name;
  Value request;
  std::string text;
  std::optional<bool> silent;   // none: the reply has no `silent` (start, cancel)
  bool measured;                // elapsed is measured (may be above 0), not fixed at 0
  std::size_t fed_samples = 0;  // samples handed to the recogniser by that decode
};

// Sends the steps to one worker in order, so each step builds on the session the ones before it
// left behind. The double's record keeps growing, which is why feeds are counted before and after
// each request; a step with no fed samples must not add one.
void run_steps(testkit::SpeechDouble& speech, Script& worker, const std::vector<Step>& steps) {
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const std::size_t fed_before = speech.calls("accept_waveform").size();
    Value reply = worker.ask_value(step.request);
    EXPECT_EQ(*reply.find("ok"), Value(true));
    EXPECT_EQ(*reply.find("text"), Value(step.text));
    if (step.silent) {
      ASSERT_NE(reply.find("silent"), nullptr);
      EXPECT_EQ(*reply.find("silent"), Value(*step.silent));
    } else {
      EXPECT_EQ(reply.find("silent"), nullptr);
    }
    // A measured time may well come out as 0, so just the fixed ones are checked.
    if (!step.measured) {
      EXPECT_EQ(*reply.find("elapsed_ms"), Value(0));
    }
    const auto fed = speech.calls("accept_waveform");
    if (step.fed_samples == 0) {
      EXPECT_EQ(fed.size(), fed_before);
    } else {
      ASSERT_EQ(fed.size(), fed_before + 1);
      // The full length handed over, which for a stream is the whole buffer and not the newest
      // chunk.
      EXPECT_EQ(*fed.back().find("samples"), Value(step.fed_samples));
    }
  }
}

Value push(Value session, std::string b64, bool decode = true) {
  return testkit::json_object(
      {{"cmd", "stream_push"}, {"session", session}, {"pcm_b64", b64}, {"decode", decode}});
}

Value finish(Value session, std::string b64) {
  return testkit::json_object({{"cmd", "stream_finish"}, {"session", session}, {"pcm_b64", b64}});
}

TEST_F(ScriptTest, StreamSessionGatesOnsetAndDecodesTheWholeBuffer) {
  // Used up one per decode, across streams and wav requests alike, so their order matches the five
  // steps below that feed samples. The fourth step takes the second text although it is not part
  // of the stream.
  speech.configure(
      testkit::json_object({{"texts", Value(Value::Array{"你", "你好", "。", "你好。", "。"})}}));
  testkit::write_wav(dir / "other.wav", testkit::square_wave(800, 1000));
  Script worker(model, 1);
  ASSERT_TRUE(worker.read());
  const std::string quiet = pcm(1600, 50);  // RMS 0.0015: above silence, below onset
  const std::string loud = pcm(1600, 1000);
  // Each chunk has 1600 samples. The loud one is the third, so its decode gets 4800. The next two
  // quiet chunks bring the buffer to 8000, and the finish adds its own for 9600. The 800 samples
  // of the wav file do not enter the buffer. The finish of session 9 feeds nothing, although the
  // push before it had left a quiet chunk in session 3.
  run_steps(
      speech, worker,
      {
          {"quiet first chunk opens session 3 without stream_start", push(3, quiet), "", true,
           false},
          {"no decode while quiet, but kept", push(3, quiet, false), "", true, false},
          {"loud chunk starts speech: decodes all three", push(3, loud), "你", false, true, 4800},
          {"a wav request leaves the session alone",
           testkit::json_object({{"wav", (dir / "other.wav").string()}}), "你好", false, true, 800},
          {"decode false appends without decoding", push(3, quiet, false), "", true, false},
          {"after onset a quiet chunk decodes too; a lone mark is dropped", push(3, quiet), "",
           false, true, 8000},
          {"finish decodes everything with its tail", finish(3, quiet), "你好。", false, true,
           9600},
          {"finish closed the session: a new push starts over", push(3, quiet), "", true, false},
          {"a finish of another session discards the open one", finish(9, ""), "", true, true},
          {"finish without onset still decodes; marks are kept", finish(4, loud), "。", false, true,
           1600},
      });
}

TEST_F(ScriptTest, StreamStartCancelAndTheBufferCap) {
  // The finish is the one step that decodes, so a single text is enough.
  speech.configure(testkit::json_object({{"text", "满"}}));
  Script worker(model, 1);
  ASSERT_TRUE(worker.read());
  const std::string loud = pcm(16000 * 30, 1000);  // 30 s
  // The cancel must also clear the detected onset, or the quiet push after it would decode. That
  // push leaves 1600 samples and the first long chunk makes 481600. Of the second, 478400 fit
  // below the cap of 60 s x 16000 = 960000. What follows is dropped, including the 10 samples that
  // come with the finish.
  run_steps(
      speech, worker,
      {
          {"start", testkit::json_object({{"cmd", "stream_start"}, {"session", 5}}), "",
           std::nullopt, false},
          {"onset chunk", push(5, pcm(1600, 1000), false), "", true, false},
          {"cancel closes the session whatever it names",
           testkit::json_object({{"cmd", "stream_cancel"}, {"session", 77}}), "", std::nullopt,
           false},
          {"the open session starts over", push(5, pcm(1600, 10)), "", true, false},
          {"30 s", push(5, loud, false), "", true, false},
          {"the chunk crossing 60 s is cut", push(5, loud, false), "", true, false},
          {"later chunks are dropped", push(5, loud, false), "", true, false},
          {"finish decodes the first 60 s", finish(5, pcm(10, 1000)), "满", false, true, 960000},
      });
}

TEST_F(ScriptTest, AnOddChunkSpoilsTheSessionUntilItIsReset) {
  Script worker(model, 1);
  ASSERT_TRUE(worker.read());
  // Four base64 characters without padding give three bytes, which is one and a half samples.
  const Value odd = push(2, "AAAA");  // three bytes
  EXPECT_EQ(*worker.ask_value(odd).find("ok"), Value(false));
  // This chunk is sound, but the three bytes are still in the buffer: 3 + 3200 = 3203 is odd
  // again, so every decode of this session fails.
  EXPECT_EQ(*worker.ask_value(push(2, pcm(1600, 1000))).find("ok"), Value(false));
  EXPECT_EQ(*worker.ask_value(finish(2, "")).find("ok"), Value(false));
  // The finish that failed had not reset the buffer; a new session has.
  EXPECT_EQ(*worker.ask_value(push(8, pcm(1600, 1000))).find("ok"), Value(true));
}

TEST_F(ScriptTest, IgnoresModulesInTheWorkingDirectoryAndEndsWithItsInput) {
  // With "-c" Python normally looks for modules in the working directory first, so a folder with
  // these names would replace the real packages.
  testkit::TempDir cwd;
  stdfs::create_directories(cwd / "sherpa_onnx");
  // Leaves a file behind and exits with a code of its own, so an import would be noticed in two
  // ways. The path is written as a JSON string, which Python reads as a string literal.
  std::ofstream(cwd / "sherpa_onnx" / "__init__.py")
      << "open(" << json::to_string(Value((cwd / "imported").string())) << ", 'w').close()\n"
      << "raise SystemExit(7)\n";
  std::ofstream(cwd / "numpy.py") << "raise SystemExit(8)\n";
  Script worker(model, 1, cwd.path());
  // The ready line comes after the imports, so receiving it shows that neither of the two modules
  // ended the process.
  EXPECT_EQ(worker.read(), R"({"ready": true})");
  EXPECT_FALSE(stdfs::exists(cwd / "imported"));
  // Closing the input is the normal way to end the worker and must give exit code 0, not the 7 or
  // 8 of the planted modules.
  EXPECT_EQ(worker.close_and_wait(), (process::ExitStatus{0, std::nullopt}));
}

}  // namespace
}  // namespace kestrival::asr
