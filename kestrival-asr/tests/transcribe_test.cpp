// Transcription of a finished recording: the WAV check and silence gate, the local path through
// the worker process, and the cloud request against a loopback server.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "kestrival/asr/runner.hpp"
#include "kestrival/base/time.hpp"
#include "kestrival/testkit/env.hpp"
#include "kestrival/testkit/fake_worker.hpp"
#include "kestrival/testkit/file_text.hpp"
#include "kestrival/testkit/http_server.hpp"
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

// Runs recordings through the WAV check and then through AsrRunner, comparing records and error
// texts exactly or by their start. The fixture supplies a temporary home, two recordings, a worker
// whose speech library is doubled, and a loopback HTTP server. A test edits the shared settings,
// queues or routes the replies it needs, and then calls transcribe(), which passes the settings as
// they stand at that moment. Afterwards it inspects the returned record and what the double or the
// server received. Replies must be in place before the call that consumes them.
constexpr std::string_view kFormatText = "识别需要 16 kHz / 16 bit / 单声道 WAV";

TEST(WavCheck, LengthFormatAndSilence) {
  testkit::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::variant<WavCheck, std::string> expect;  // the check, or the display text of its error
  };
  // With the default header the bytes form a valid recording; a row that passes its own header can
  // make the declared format or length disagree with the samples.
  const auto wav = [](std::vector<std::int16_t> samples, testkit::WavHeader header = {}) {
    return testkit::wav_bytes(samples, header);
  };
  const auto header = [](auto edit) {
    testkit::WavHeader h;
    edit(h);
    return h;
  };
  // The insertion point is 12 bytes of RIFF header plus 24 of "fmt " chunk, which is 36. The chunk
  // declares 3 bytes, but RIFF pads odd chunks to an even length, so it takes 8 + 3 + 1 = 12
  // bytes. A reader that forgets the pad byte would look for "data" one byte too early. The
  // explicit length 12 keeps the embedded zero bytes in the string.
  std::string odd_chunk = wav(testkit::square_wave(4, 17));
  odd_chunk.insert(36, std::string("LIST\x03\0\0\0abc\0", 12));  // an odd chunk before "data"
  // One loud sample among silence: the gate lies between 2072 and 2073 for 16001 samples. The
  // last sample comes after every whole run of 64.
  const auto one_loud = [](std::int16_t loud) {
    // 16001 is 250 runs of 64 plus one sample, so code that sums in blocks must also count the
    // remainder. As a root mean square, 2072 / sqrt(16001) is about 16.380 and 2073 / sqrt(16001)
    // about 16.388, which agrees with the rows where 16 is silent and 17 is not.
    std::vector<std::int16_t> samples(16001, 0);
    samples.back() = loud;
    return samples;
  };
  // Length is samples / 16000: 960000 samples give exactly 60 s and still pass, while 960016 give
  // 60.001 s and fail. The full-scale row uses -32768, which has no positive counterpart in 16
  // bits, so negating or squaring it must happen in a wider type.
  const Case cases[] = {
      {"one second of zeros", wav(std::vector<std::int16_t>(16000, 0)), WavCheck{1.0, true}},
      {"all +-16 is below the gate", wav(testkit::square_wave(1600, 16)), WavCheck{0.1, true}},
      {"all +-17 is above it", wav(testkit::square_wave(1600, 17)), WavCheck{0.1, false}},
      {"exactly 60 s passes", wav(testkit::square_wave(960000, 100)), WavCheck{60.0, false}},
      {"60.001 s is refused", wav(testkit::square_wave(960016, 100)),
       "invalid wav: 每段录音需不超过 60 秒，请分段说话"},
      {"48 kHz", wav({1, 2}, header([](auto& h) { h.sample_rate = 48000; })),
       "invalid wav: " + std::string(kFormatText)},
      {"stereo", wav({1, 2}, header([](auto& h) { h.channels = 2; })),
       "invalid wav: " + std::string(kFormatText)},
      {"8 bit", wav({1, 2}, header([](auto& h) { h.bits_per_sample = 8; })),
       "invalid wav: " + std::string(kFormatText)},
      {"no samples", wav({}), "invalid wav: 录音长度为 0"},
      {"data shorter than declared", wav({1, 2}, header([](auto& h) { h.data_bytes = 400; })),
       "invalid wav: failed to fill whole buffer"},
      {"not RIFF", "RIFX" + wav({1}).substr(4), "invalid wav: 无法打开 WAV: no RIFF tag found"},
      {"cut header", wav({1}).substr(0, 20),
       "invalid wav: 无法打开 WAV: failed to fill whole buffer"},
      {"other chunks are skipped", odd_chunk, WavCheck{4.0 / 16000, false}},
      {"one sample of 2072 is below the gate", wav(one_loud(2072)),
       WavCheck{16001.0 / 16000, true}},
      {"one sample of -2073 is above it", wav(one_loud(-2073)), WavCheck{16001.0 / 16000, false}},
      {"full scale", wav(std::vector<std::int16_t>(1000, -32768)), WavCheck{1000.0 / 16000, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the check opens the path. Truncation keeps the tail of a longer earlier row out of this one.
    std::ofstream(dir / "t.wav", std::ios::binary | std::ios::trunc) << c.bytes;
    // The file streamed from the disk, and the same file read whole: one verdict.
    for (const auto& got : {check_wav_and_silence(dir / "t.wav"), check_wav_contents(c.bytes)}) {
      if (const auto* check = std::get_if<WavCheck>(&c.expect)) {
        // The ASSERT guards the dereference below it; an unexpected error is printed as its
        // display text.
        ASSERT_TRUE(got) << display(got.error());
        EXPECT_EQ(*got, *check);
      } else {
        ASSERT_FALSE(got);
        EXPECT_EQ(display(got.error()), std::get<std::string>(c.expect));
      }
    }
  }
  EXPECT_EQ(display(check_wav_and_silence(dir / "none.wav").error()),
            "invalid wav: 无法打开 WAV: No such file or directory (os error 2)");
  // Opening a FIFO for reading normally blocks until a writer appears. None ever does here, so the
  // check has to refuse it by file type or the test would hang.
  ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0600), 0);
  EXPECT_EQ(display(check_wav_and_silence(dir / "fifo.wav").error()),
            "invalid wav: 无法打开 WAV: not a regular file");
}

TEST(WavCheck, SecondsRoundHalvesAwayFromZero) {
  // 16008 / 16000 is 1.0005, halfway between two thousandths, and goes up to 1.001. The next
  // value, 0.0004, is under half a thousandth and drops to zero.
  EXPECT_EQ(round_seconds(16008.0 / 16000), 1.001);
  EXPECT_EQ(round_seconds(0.0004), 0.0);
  EXPECT_EQ(round_seconds(2.0), 2.0);
}

// Member order matters: the three paths are initialised from home, so home has to be declared
// before them. The runner and the pool are created in SetUp() and taken down explicitly in
// TearDown().
struct TranscribeTest : testkit::ManualClockTest {
  testkit::TempHome home;
  testkit::ScopedEnv no_proxy;
  testkit::SpeechDouble speech;
  testkit::HttpServer server;
  stdfs::path model = home.home() / "model";
  stdfs::path speech_wav = home.home() / "speech.wav";
  stdfs::path silent_wav = home.home() / "silent.wav";
  AsrConfig settings;
  std::unique_ptr<sync::BlockingPool> pool;
  std::optional<AsrRunner> runner;

  void SetUp() override {
    // Both spellings are set because HTTP clients differ in which one they read; otherwise a proxy
    // configured on the machine could swallow the loopback requests.
    no_proxy.set("no_proxy", "*").set("NO_PROXY", "*");
    stdfs::create_directories(model);
    std::ofstream(model / "model.int8.onnx") << "onnx";
    std::ofstream(model / "tokens.txt") << "tokens";
    // 24000 samples at 16 kHz last 1.5 s, with an amplitude far above the silence gate; the 16000
    // zeros below last 1.0 s. Later tests expect exactly these lengths.
    testkit::write_wav(speech_wav, testkit::square_wave(24000, 3000));
    testkit::write_wav(silent_wav, std::vector<std::int16_t>(16000, 0));
    // The provider is left at its default, which is the local path; cloud tests switch it
    // themselves. The base URL set next already points at the loopback server.
    settings = AsrConfig::default_with_dirs(model, testkit::debian_python3());
    settings.cloud_base_url = server.url("/v1");
    pool = std::move(*sync::BlockingPool::start(2, "asr-test"));
    make_runner({});
  }
  // Timings are handed over at construction, so changing them means building a new runner. The old
  // one is shut down before emplace() destroys it.
  void make_runner(AsrTimings timings) {
    if (runner) runner->shutdown(root);
    runner.emplace(*pool, timings);
  }
  // Takes things down in reverse order of creation: the runner was built on the pool, so it is
  // shut down and destroyed before the pool, and the base fixture is torn down last.
  void TearDown() override {
    if (runner) runner->shutdown(root);
    runner.reset();
    pool.reset();
    ManualClockTest::TearDown();
  }
  Result<TranscriptRecord, AsrError> transcribe(const stdfs::path& wav) {
    return runner->transcribe(root, settings, wav);
  }
};

// Success becomes "<ok>", so a test that expects an error text fails with a readable message when
// the call unexpectedly succeeds.
std::string error_text(const Result<TranscriptRecord, AsrError>& got) {
  return got ? std::string("<ok>") : display(got.error());
}

TEST_F(TranscribeTest, LocalSpeechBecomesTheWorkersText) {
  // The spaces around the text check that the record holds it trimmed.
  speech.configure(testkit::json_object({{"text", "  今天天气不错  "}}));
  auto got = transcribe(speech_wav);
  ASSERT_TRUE(got) << error_text(got);
  EXPECT_EQ(got->text, "今天天气不错");
  EXPECT_EQ(got->seconds, 1.5);
  EXPECT_EQ(got->status, "done");
  EXPECT_EQ(got->model, "SenseVoiceSmall INT8");
  EXPECT_FALSE(got->error);
  EXPECT_TRUE(time::parse_rfc3339(got->updated));
  // UTC has to be written as a numeric offset, not as "Z", which parsing alone would not tell
  // apart.
  EXPECT_TRUE(got->updated.ends_with("+00:00"));
  // One call with 24000 samples shows that the whole recording reached the recognizer in a single
  // piece.
  const auto fed = speech.calls("accept_waveform");
  ASSERT_EQ(fed.size(), 1u);
  EXPECT_EQ(*fed[0].find("samples"), Value(24000));
}

TEST_F(TranscribeTest, SilentReplyOrEmptyTextIsEmpty) {
  // The first call gets the first reply and the second call the second. The first combines a
  // non-empty text with the silent flag: the flag decides the status, while the trimmed text is
  // still kept. The second has no flag, so its blank text alone must lead to "empty".
  testkit::FakeWorker fake({R"({"ok": true, "text": " x ", "silent": true, "elapsed_ms": 7})",
                            R"({"ok": true, "text": "  "})"});
  settings.worker_python = fake.program();
  auto silent = transcribe(speech_wav);
  ASSERT_TRUE(silent) << error_text(silent);
  EXPECT_EQ(silent->status, "empty");
  EXPECT_EQ(silent->text, "x");
  EXPECT_EQ(silent->elapsed_ms, 7u);
  auto blank = transcribe(speech_wav);
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->status, "empty");
  EXPECT_EQ(blank->text, "");
}

TEST_F(TranscribeTest, SilenceIsGatedBeforeAnyRecognizer) {
  // The disabled provider is included on purpose: silence yields "empty" from the gate there too,
  // not the "not_started" that speech would give.
  for (AsrProvider provider :
       {AsrProvider::LocalSenseVoice, AsrProvider::OpenAiCompatible, AsrProvider::Disabled}) {
    SCOPED_TRACE(json_name(provider));
    settings.provider = provider;
    auto got = transcribe(silent_wav);
    ASSERT_TRUE(got) << error_text(got);
    EXPECT_EQ(got->status, "empty");
    EXPECT_EQ(got->model, "silence-gate");
    EXPECT_EQ(got->seconds, 1.0);
    EXPECT_EQ(got->text, "");
  }
  // The records alone could not show that no work was done; these logs show that neither the
  // double nor the server was reached.
  EXPECT_TRUE(speech.calls().empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(TranscribeTest, DisabledStillChecksTheFile) {
  settings.provider = AsrProvider::Disabled;
  auto got = transcribe(speech_wav);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, "not_started");
  EXPECT_EQ(got->model, "disabled");
  EXPECT_EQ(got->elapsed_ms, 0u);
  // These eight bytes end before the 12-byte RIFF header is complete, hence a read error and not a
  // missing tag. Turning recognition off doesn't hide a bad file.
  std::ofstream(home.home() / "bad.wav") << "nonsense";
  EXPECT_EQ(error_text(transcribe(home.home() / "bad.wav")),
            "invalid wav: 无法打开 WAV: failed to fill whole buffer");
}

TEST_F(TranscribeTest, CloudRequestCarriesFileModelAndTrimmedKey) {
  settings.provider = AsrProvider::OpenAiCompatible;
  // The route below matches only the path with single slashes, so the trailing ones must be
  // removed before the endpoint is appended.
  settings.cloud_base_url = server.url("/v1//");
  settings.cloud_api_key = "  sk-test \t";
  settings.cloud_model = " whisper-1 ";
  server.route("POST", "/v1/audio/transcriptions",
               testkit::Reply::text(200, R"({"text": "  hello world ", "language": "en"})"));
  auto got = transcribe(speech_wav);
  ASSERT_TRUE(got) << error_text(got);
  EXPECT_EQ(got->text, "hello world");
  EXPECT_EQ(got->status, "done");
  // Unlike the key, the model name is passed on untouched: the record and the uploaded form field
  // both keep its spaces.
  EXPECT_EQ(got->model, " whisper-1 ");
  EXPECT_EQ(got->seconds, 1.5);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test");
  const auto parts = testkit::multipart_parts(requests[0]);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "file");
  EXPECT_EQ(parts[0].filename, "speech.wav");
  EXPECT_EQ(parts[0].content_type, "audio/wav");
  EXPECT_EQ(parts[0].data, testkit::read_file(speech_wav));
  EXPECT_EQ(parts[1].name, "model");
  EXPECT_EQ(parts[1].data, " whisper-1 ");
}

// The upload carries the bytes the check read: the recording is opened once, not once more for
// the upload, and what is sent is the file.
TEST_F(TranscribeTest, ACloudTranscriptionReadsTheRecordingOnce) {
  settings.provider = AsrProvider::OpenAiCompatible;
  server.route("POST", "/v1/audio/transcriptions", testkit::Reply::text(200, R"({"text": "ok"})"));
  // Non-blocking mode lets the read loop below end once the queue is empty; a blocking descriptor
  // would wait forever for another event. The watch starts after SetUp() has written the file, so
  // that write isn't counted.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // With the closes watched too, no two events in a row are alike (inotify merges those).
  ASSERT_GE(::inotify_add_watch(watch, speech_wav.c_str(), IN_OPEN | IN_CLOSE), 0);
  auto got = transcribe(speech_wav);
  ASSERT_TRUE(got) << error_text(got);
  // Every open was queued before the transcription returned.
  int opens = 0;
  // The buffer is read through inotify_event pointers, so it needs that type's alignment.
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      opens += (event->mask & IN_OPEN) != 0;
      // Events vary in size: a fixed header is followed by len bytes of name, and the next event
      // starts after both.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  EXPECT_EQ(opens, 1);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The test's own read of the file comes after the events were counted, so it can't raise the
  // number of opens.
  EXPECT_EQ(testkit::multipart_parts(requests[0]).at(0).data, testkit::read_file(speech_wav));
}

TEST_F(TranscribeTest, CloudWithoutKey) {
  settings.provider = AsrProvider::OpenAiCompatible;
  // A key of only spaces counts as no key. Against a custom base URL the request is still sent,
  // just without an Authorization header.
  settings.cloud_api_key = "   ";
  server.enqueue(testkit::Reply::text(200, R"({"text": "ok"})"));
  ASSERT_TRUE(transcribe(speech_wav));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].header("Authorization"));

  // The public API cannot work without a key: nothing is read or sent.
  settings.cloud_base_url = std::string(kDefaultCloudBaseUrl);
  // transcribe_cloud() is called directly, since transcribe() would stop at the WAV check. The
  // file doesn't exist, so getting the key error and not a file error shows that the key is tested
  // first.
  EXPECT_EQ(
      display(runner->transcribe_cloud(root, settings, home.home() / "absent.wav", 1.0).error()),
      "cloud ASR failed: 请先在设置中填写云端 API Key");
}

// The check's verdict comes first, then the missing key, then a file too large to upload.
TEST_F(TranscribeTest, CloudRefusalsComeInOrder) {
  settings.provider = AsrProvider::OpenAiCompatible;
  // Past the upload's bound only after the samples: the check passes such a file.
  const auto padded = [&](const stdfs::path& wav) {
    const stdfs::path path = home.home() / ("padded-" + wav.filename().string());
    stdfs::copy_file(wav, path, stdfs::copy_options::overwrite_existing);
    // Growing the file appends zeros after the declared data, so the header still describes the
    // original samples. The size is 64 MiB plus one byte, just over the bound.
    stdfs::resize_file(path, 64ull * 1024 * 1024 + 1);
    return path;
  };
  const stdfs::path bad_wav = home.home() / "bad.wav";
  std::ofstream(bad_wav) << "nonsense";
  struct Case {
    const char* name;
    stdfs::path wav;
    bool public_api_without_key;
    std::string expect;  // the error's display text, or the record's model
  };
  const std::string bad_text = "invalid wav: 无法打开 WAV: failed to fill whole buffer";
  const std::string no_key = "cloud ASR failed: 请先在设置中填写云端 API Key";
  const std::string too_large = "io error: File too large (os error 27)";
  const Case cases[] = {
      {"not a WAV, without a key", bad_wav, true, bad_text},
      {"not a WAV", bad_wav, false, bad_text},
      {"silence, without a key", silent_wav, true, "silence-gate"},
      {"speech, without a key", speech_wav, true, no_key},
      {"silence past the upload bound", padded(silent_wav), false, "silence-gate"},
      {"speech past the upload bound", padded(speech_wav), false, too_large},
      {"speech past the upload bound, without a key", padded(speech_wav), true, no_key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The missing key and the public address go together, because a custom address accepts
    // requests without a key. Those rows must be refused before sending, or the test would contact
    // the real service.
    settings.cloud_api_key = c.public_api_without_key ? "" : "sk-test";
    settings.cloud_base_url =
        c.public_api_without_key ? std::string(kDefaultCloudBaseUrl) : server.url("/v1");
    auto got = transcribe(c.wav);
    EXPECT_EQ(got ? got->model : display(got.error()), c.expect);
  }
  // Each row ends before the upload, including the ones that have a key and point at this server.
  EXPECT_TRUE(server.requests().empty());
}

// The file is looked at only once the save has been heard of, and not at all when it failed.
TEST_F(TranscribeTest, ARecordingBeingSavedIsReadOnceSaved) {
  settings.provider = AsrProvider::OpenAiCompatible;
  server.route("POST", "/v1/audio/transcriptions", testkit::Reply::text(200, R"({"text": "ok"})"));
  const stdfs::path wav = home.home() / "saving.wav";
  struct Case {
    const char* name;
    bool saved;
    std::string expect;  // the record's text, or "<nothing>"
  };
  const Case cases[] = {
      {"saved: the file appears with the save", true, "ok"},
      {"not saved", false, "<nothing>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file left by the previous row is removed, so it can exist only if the callback below
    // writes it.
    stdfs::remove(wav);
    auto got = runner->transcribe_once_saved(root, settings, wav, [&] {
      if (c.saved) testkit::write_wav(wav, testkit::square_wave(1600, 3000));
      return c.saved;
    });
    // The result has two layers: the outer one is empty when the save reported failure, and the
    // inner one holds the record or the error of a transcription that did run.
    if (!got) {
      EXPECT_EQ("<nothing>", c.expect);
      continue;
    }
    ASSERT_TRUE(*got) << error_text(*got);
    EXPECT_EQ((*got)->text, c.expect);
  }
  // Only the saved row may have reached the server.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(TranscribeTest, CloudReplies) {
  settings.provider = AsrProvider::OpenAiCompatible;
  struct Case {
    const char* name;
    testkit::Reply reply;
    bool ok;
    std::string expect;  // the record's text, or how the error's display text starts
  };
  const std::string unauthorized = R"({"error": {"message": "bad key", "code": 401}})";
  // A reply of exactly 1 MiB is read whole; one byte more, or a 10 MB error body, is refused.
  const std::string mib_text(1024 * 1024 - std::string_view(R"({"text":""})").size(), 'a');
  const std::string mib_reply = R"({"text":")" + mib_text + R"("})";
  const std::string too_large =
      "cloud ASR failed: response body larger than 1048576 bytes for url (" +
      server.url("/v1/audio/transcriptions") + ")";
  // The extra space is still valid JSON, so only the size can cause a refusal. Chunked framing
  // sends no Content-Length, so the limit has to be applied while the body is being read.
  testkit::Reply chunked_over = testkit::Reply::text(200, mib_reply + " ");
  chunked_over.framing = testkit::Reply::Framing::Chunked;
  chunked_over.chunk_bytes = 64 * 1024;
  // The byte \xff is never valid in UTF-8 and must show up as the replacement character U+FFFD,
  // whose encoding is EF BF BD. A missing text member is accepted as empty, but an explicit null
  // is a decoding error.
  const Case cases[] = {
      {"a reply of 1 MiB", testkit::Reply::text(200, mib_reply), true, mib_text},
      {"one byte over 1 MiB", testkit::Reply::text(200, mib_reply + " "), false, too_large},
      {"over 1 MiB without a length", chunked_over, false, too_large},
      {"a 10 MB error body", testkit::Reply::text(500, std::string(10'000'000, 'e')), false,
       "cloud ASR failed: HTTP 500 Internal Server Error: response body larger than 1048576 "
       "bytes for url ("},
      {"no text member", testkit::Reply::text(200, R"({"duration": 1})"), true, ""},
      {"blank text", testkit::Reply::text(200, R"({"text": " \n "})"), true, ""},
      {"401 with a JSON body", testkit::Reply::text(401, unauthorized), false,
       "cloud ASR failed: HTTP 401 Unauthorized: " + unauthorized},
      {"500 with a non-UTF-8 body", testkit::Reply::text(500, "bad \xff"), false,
       "cloud ASR failed: HTTP 500 Internal Server Error: bad \xEF\xBF\xBD"},
      {"not JSON", testkit::Reply::text(200, "<html>"), false,
       "cloud ASR failed: error decoding response body"},
      {"text is null", testkit::Reply::text(200, R"({"text": null})"), false,
       "cloud ASR failed: error decoding response body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(c.reply);
    auto got = transcribe(speech_wav);
    if (c.ok) {
      ASSERT_TRUE(got) << error_text(got);
      EXPECT_EQ(got->text, c.expect);
      EXPECT_EQ(got->status, c.expect.empty() ? "empty" : "done");
    } else {
      // Only the start is compared, because some of these messages continue with the address or
      // the cause.
      EXPECT_TRUE(error_text(got).starts_with(c.expect)) << error_text(got);
    }
  }
}

TEST_F(TranscribeTest, CloudFailuresToSend) {
  settings.provider = AsrProvider::OpenAiCompatible;
  AsrTimings timings;
  // The reply is delayed by 5 s, far beyond this limit, so the call has to give up by itself.
  timings.cloud_request = 300ms;
  make_runner(timings);
  testkit::Reply slow = testkit::Reply::text(200, R"({"text": "late"})");
  slow.delay = 5s;
  server.enqueue(slow);
  EXPECT_TRUE(error_text(transcribe(speech_wav)).starts_with("cloud ASR failed: ")) << "slow";

  settings.cloud_base_url = "http://127.0.0.1:1/v1";
  EXPECT_TRUE(error_text(transcribe(speech_wav)).starts_with("cloud ASR failed: ")) << "refused";
  settings.cloud_base_url = "ftp://127.0.0.1/v1";
  EXPECT_TRUE(error_text(transcribe(speech_wav)).starts_with("cloud ASR failed: ")) << "ftp";
}

// A base URL may carry credentials; the failure texts (which reach the sidecar, the log and the
// snapshot) show the address without them.
TEST_F(TranscribeTest, CloudFailuresShowTheBaseUrlWithoutItsPassword) {
  settings.provider = AsrProvider::OpenAiCompatible;
  const auto with_credentials = [](std::string url) {
    return url.insert(std::string_view("http://").size(), "user:secret@");
  };
  struct Case {
    const char* name;
    std::string base;  // without the credentials
    std::optional<testkit::Reply> reply;
    std::string expect;  // how the error's display text starts
  };
  const std::string refused_base = testkit::unused_loopback_url("/v1");
  const Case cases[] = {
      {"connection refused", refused_base, std::nullopt,
       "cloud ASR failed: error connecting for url (" + refused_base + "/audio/transcriptions): "},
      {"not JSON", server.url("/v1"), testkit::Reply::text(200, "<html>"),
       "cloud ASR failed: error decoding response body for url (" +
           server.url("/v1/audio/transcriptions") + "): "},
      {"a reply over 1 MiB", server.url("/v1"),
       testkit::Reply::text(200, std::string(2 * 1024 * 1024, 'a')),
       "cloud ASR failed: response body larger than 1048576 bytes for url (" +
           server.url("/v1/audio/transcriptions") + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.cloud_base_url = with_credentials(c.base);
    // Nothing is queued for the refused connection: that request never reaches the server, and an
    // unused reply would be handed to the next row.
    if (c.reply) server.enqueue(*c.reply);
    const std::string text = error_text(transcribe(speech_wav));
    EXPECT_TRUE(text.starts_with(c.expect)) << text;
    // The prefix covers just the beginning of the message; this search also covers the cause
    // appended after it.
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  }
}

TEST_F(TranscribeTest, CloudUploadNameFallsBackForNonUtf8Names) {
  settings.provider = AsrProvider::OpenAiCompatible;
  // A Linux file name is plain bytes, so this one is legal on disk although it isn't UTF-8 and
  // can't be sent as text.
  const stdfs::path odd = home.home() / "rec\xff.wav";
  testkit::write_wav(odd, testkit::square_wave(1600, 3000));
  server.enqueue(testkit::Reply::text(200, R"({"text": "ok"})"));
  ASSERT_TRUE(transcribe(odd));
  const auto parts = testkit::multipart_parts(server.requests().at(0));
  ASSERT_FALSE(parts.empty());
  EXPECT_EQ(parts[0].filename, "audio.wav");
}

}  // namespace
}  // namespace kestrival::asr
