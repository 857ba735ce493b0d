// The recordings listing and deletion over a real folder: names, lengths from the WAV header,
// order, transcripts from the cache and from sidecars, and files that are not plain recordings.
#include "kestrival/core/engine/flows/recordings.hpp"

#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>
#include <map>
#include <span>

#include "engine_mouse.hpp"
#include "kestrival/core/engine/state/sidecars.hpp"
#include "kestrival/testkit/file_text.hpp"
#include "kestrival/testkit/wav.hpp"

namespace kestrival::core::engine {
namespace {

namespace stdfs = std::filesystem;
using testing::EngineFixture;

// Starts from the not-started record, so the fields not set here keep that record's values.
asr::TranscriptRecord done(std::string text) {
  asr::TranscriptRecord r = asr::TranscriptRecord::not_started();
  r.text = std::move(text);
  r.status = "done";
  return r;
}

// The text is pasted into the JSON unescaped, so it must hold no quotes, backslashes or control
// characters.
void write_sidecar(const stdfs::path& wav, const std::string& text) {
  testkit::write_file(transcript_sidecar_path(wav),
                      R"({"text":")" + text +
                          R"(","seconds":1.0,"elapsed_ms":5,"status":"done",)"
                          R"("model":"m","updated":"t"})");
}

// Splits milliseconds into whole seconds and microseconds: 1500 becomes 1 s and 500000 µs. lutimes
// does not follow a symbolic link. A failed assertion leaves this helper alone, and the calling
// test runs on.
void set_mtime_ms(const stdfs::path& path, long ms) {
  const struct timeval times[2] = {{ms / 1000, (ms % 1000) * 1000},
                                   {ms / 1000, (ms % 1000) * 1000}};
  ASSERT_EQ(::lutimes(path.c_str(), times), 0);
}

testkit::WavHeader header(std::uint32_t rate, std::uint16_t channels) {
  testkit::WavHeader h;
  h.sample_rate = rate;
  h.channels = channels;
  return h;
}

std::vector<std::string> names(const std::vector<RecordingItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items)
    out.push_back(item.name);
  return out;
}

class RecordingsTest : public EngineFixture {
 protected:
  void SetUp() override {
    build();
    stdfs::create_directories(folder());
  }
  stdfs::path folder() const { return recordings_dir(); }
  // A 16 kHz mono WAV of `samples` samples at `folder()/name`, modified at `ms`.
  stdfs::path wav(const std::string& name, std::size_t samples, long ms,
                  const testkit::WavHeader& header = {}) {
    const stdfs::path path = folder() / name;
    // The count is of 16-bit samples over all channels, so a stereo second at 16 kHz takes 32000
    // of them.
    testkit::write_wav(path, std::vector<std::int16_t>(samples, 100), header);
    // Comes after the write, which would otherwise set the time to now and spoil the order the
    // tests rely on.
    set_mtime_ms(path, ms);
    return path;
  }
  std::vector<RecordingItem> list() { return list_recordings(*engine, engine->context()); }

  // A WAV of the listing's tables and the length the listing must give it.
  struct Sized {
    // One row pairs a header, which may contradict the data, with the rounded seconds expected
    // from it.
    std::string name;
    testkit::WavHeader header;
    std::size_t samples;
    double seconds;
  };
  void write_all(std::span<const Sized> cases) {
    // The files share one modification time, so a test using these tables must look items up by
    // name, not by position.
    for (const auto& c : cases)
      wav(c.name, c.samples, 1'000, c.header);
  }
};

TEST_F(RecordingsTest, ListsNewestFirstWithTiesInFolderOrderAndTwoDecimalSeconds) {
  // a, c and d share one time to make a three-way tie, and b is 5 s newer. other.wav is newer
  // still, but without the prefix it must stay out.
  wav("kestrival-a.wav", 16000, 1'700'000'000'000);
  wav("kestrival-b.wav", 8080, 1'700'000'005'000);  // 0.505 s
  wav("kestrival-c.wav", 16000, 1'700'000'000'000);
  wav("kestrival-d.wav", 16000, 1'700'000'000'000);
  wav("other.wav", 16000, 1'700'000'009'000);
  write_sidecar(folder() / "kestrival-a.wav", "x");  // a sidecar is not a recording

  std::vector<std::string> folder_order;
  // The order of a directory iteration is unspecified, so the expected order of the tied files is
  // read from the folder itself instead of being written down.
  for (const auto& e : stdfs::directory_iterator(folder())) {
    const std::string n = e.path().filename();
    if (n.starts_with("kestrival-") && n.ends_with(".wav") && n != "kestrival-b.wav")
      folder_order.push_back(n);
  }
  const auto items = list();
  std::vector<std::string> expected = {"kestrival-b.wav"};
  expected.insert(expected.end(), folder_order.begin(), folder_order.end());
  EXPECT_EQ(names(items), expected);
  ASSERT_FALSE(items.empty());
  EXPECT_DOUBLE_EQ(items[0].seconds, 0.51);  // halves away from zero
  EXPECT_EQ(items[0].modified_ms, 1'700'000'005'000u);
  // A 44-byte header and 8080 samples of two bytes: 16204 bytes.
  EXPECT_EQ(items[0].bytes, 44u + 8080 * 2);
  EXPECT_EQ(items[0].path, (folder() / "kestrival-b.wav").string());
  EXPECT_TRUE(items[0].complete);
}

TEST_F(RecordingsTest, SecondsFollowTheHeader) {
  // Stereo: 16001 samples over 2 channels at 16 kHz is 0.50003 s, listed as 0.5. A rate of 0
  // counts as 1, so 3 samples give 3 s, while 0 channels give 0 s. At 8 kHz, 12345 samples are
  // 1.543 s, listed as 1.54.
  const Sized cases[] = {
      {"kestrival-stereo.wav", header(16000, 2), 16001, 0.5},
      {"kestrival-rate0.wav", header(0, 1), 3, 3.0},
      {"kestrival-nochan.wav", header(16000, 0), 100, 0.0},
      {"kestrival-8k.wav", header(8000, 1), 12345, 1.54},
  };
  write_all(cases);
  testkit::write_file(folder() / "kestrival-text.wav", "not a wave file at all, just text");
  for (const auto& item : list()) {
    // The text file has no row in the table, so it keeps this 0.0: a file without a WAV header is
    // still listed, with no length.
    double expected = 0.0;
    for (const auto& c : cases)
      if (c.name == item.name) expected = c.seconds;
    EXPECT_DOUBLE_EQ(item.seconds, expected) << item.name;
  }
}

// A recording whose process was killed keeps the header it started with, which says 0 bytes:
// its length is what its data chunk holds up to the end of the file.
TEST_F(RecordingsTest, AHeaderThatSaysNoDataTakesTheLengthFromTheFile) {
  testing::Mouse mouse;
  feed(mouse.start(0x0108));
  for (const auto& packet : mouse.frames(0, 30))
    feed(packet);
  // The path is taken while the recorder is still open, so the copy below has the header of an
  // unfinished recording, just as a killed process would leave it.
  const auto open = with_state([](EngineInner& s) { return s.recorder->path; });
  stdfs::copy_file(open, folder() / "kestrival-killed.partial.wav");

  // The rate and channels stay valid and the data size alone is zeroed, so the length has to come
  // from the file's size.
  auto unclosed = [](std::uint32_t rate, std::uint16_t channels) {
    testkit::WavHeader h = header(rate, channels);
    h.data_bytes = 0;
    return h;
  };
  const Sized cases[] = {
      {"kestrival-mono.partial.wav", unclosed(16000, 1), 8000, 0.5},
      {"kestrival-stereo.partial.wav", unclosed(16000, 2), 16001, 0.5},
      {"kestrival-empty.partial.wav", unclosed(16000, 1), 0, 0.0},
  };
  write_all(cases);
  // The extra byte leaves half a sample at the end: 3201 data bytes hold 1600 whole samples, which
  // is 0.1 s at 16 kHz.
  testkit::write_file(
      folder() / "kestrival-halfsample.partial.wav",
      testkit::wav_bytes(std::vector<std::int16_t>(1600, 7), unclosed(16000, 1)) + "x");

  std::map<std::string, double> seconds;
  for (const auto& item : list())
    seconds[item.name] = item.seconds;
  // Comparing whole maps also proves that the recording still open is not listed. The copy's 0.3 s
  // is the 30 frames fed above, 10 ms each.
  EXPECT_EQ(seconds, (std::map<std::string, double>{{"kestrival-killed.partial.wav", 0.3},
                                                    {"kestrival-mono.partial.wav", 0.5},
                                                    {"kestrival-stereo.partial.wav", 0.5},
                                                    {"kestrival-empty.partial.wav", 0.0},
                                                    {"kestrival-halfsample.partial.wav", 0.1}}));
}

TEST_F(RecordingsTest, TranscriptsComeFromTheCacheThenTheSidecarAndNeverForPartials) {
  // The falling modification times fix the positions used below: cached, sidecar, broken, partial.
  const auto cached = wav("kestrival-cached.wav", 160, 4'000);
  const auto sidecar = wav("kestrival-sidecar.wav", 160, 3'000);
  const auto broken = wav("kestrival-broken.wav", 160, 2'000);
  const auto partial = wav("kestrival-x.partial.wav", 160, 1'000);
  write_sidecar(cached, "旁注");
  write_sidecar(sidecar, "旁注");
  testkit::write_file(transcript_sidecar_path(broken), "{not json");
  write_sidecar(partial, "旁注");
  with_state([](EngineInner& s) {
    // The first recording now has both sources with different texts, which shows that the cache
    // wins. The partial one has both as well, and must still read as not started.
    s.transcript_cache["kestrival-cached.wav"] = done("缓存");
    s.transcript_cache["kestrival-x.partial.wav"] = done("缓存");
  });

  const auto items = list();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].transcript.text, "缓存");
  EXPECT_EQ(items[1].transcript.text, "旁注");
  EXPECT_EQ(items[2].transcript, asr::TranscriptRecord::not_started());
  EXPECT_EQ(items[3].name, "kestrival-x.partial.wav");
  EXPECT_FALSE(items[3].complete);
  EXPECT_EQ(items[3].transcript, asr::TranscriptRecord::not_started());
}

TEST_F(RecordingsTest, OddEntriesNamedLikeRecordingsNeverHangOrBreakTheListing) {
  wav("kestrival-done.wav", 160, 5'000);
  // Opening a FIFO for reading blocks until a writer comes, and none does here, so a listing that
  // simply opened it would hang.
  ASSERT_EQ(::mkfifo((folder() / "kestrival-fifo.wav").c_str(), 0600), 0);
  stdfs::create_directory(folder() / "kestrival-dir.wav");
  // The byte 0xFF never occurs in UTF-8. A file with such a name is left out of the listing, and
  // the others still appear.
  testkit::write_file(folder() / std::string("kestrival-\xff.wav"), "RIFF");

  auto items = list();
  // These entries carry their creation times, some of them equal or close, so sorting by name
  // gives the checks below fixed positions.
  std::sort(items.begin(), items.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(names(items), (std::vector<std::string>{"kestrival-dir.wav", "kestrival-done.wav",
                                                    "kestrival-fifo.wav"}));
  EXPECT_EQ(items[0].seconds, 0.0);
  EXPECT_EQ(items[2].seconds, 0.0);
  EXPECT_EQ(items[2].bytes, 0u);
}

TEST_F(RecordingsTest, SidecarsThatAreNotPlainFilesOfTranscriptSizeGiveTheNotStartedRecord) {
  // Here the recordings are ordinary and the sidecars are the odd ones, so each recording must
  // still be listed, just without a transcript.
  const auto fifo = wav("kestrival-fifo.wav", 160, 4'000);
  ASSERT_EQ(::mkfifo(transcript_sidecar_path(fifo).c_str(), 0600), 0);
  const auto device = wav("kestrival-device.wav", 160, 3'000);
  // Reading /dev/zero never reaches an end, so a reader without a type check or a size bound would
  // not return.
  stdfs::create_symlink("/dev/zero", transcript_sidecar_path(device));
  // A record padded past the sidecar bound: well-formed, but longer than any sidecar the client
  // writes.
  const auto huge = wav("kestrival-huge.wav", 160, 2'000);
  write_sidecar(huge, "旁注");
  // Appending as many spaces as the bound allows puts the file over it, whatever its value. JSON
  // permits trailing white space, so the size alone can be the reason for refusal.
  std::ofstream(transcript_sidecar_path(huge), std::ios::app) << std::string(kMaxSidecarBytes, ' ');
  const auto plain = wav("kestrival-plain.wav", 160, 1'000);
  write_sidecar(plain, "旁注");

  const auto items = list();
  ASSERT_EQ(names(items), (std::vector<std::string>{"kestrival-fifo.wav", "kestrival-device.wav",
                                                    "kestrival-huge.wav", "kestrival-plain.wav"}));
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(items[i].name);
    EXPECT_EQ(items[i].transcript, asr::TranscriptRecord::not_started());
  }
  // The control: the same sidecar text without the padding is read, so the refusals above do not
  // come from the helper's JSON.
  EXPECT_EQ(items[3].transcript.text, "旁注");
}

TEST_F(RecordingsTest, TheRecordingBeingWrittenIsNeitherListedNorDeleted) {
  wav("kestrival-done.wav", 160, 5'000);
  testing::Mouse mouse;
  feed(mouse.start(0x0107));
  const auto open = with_state([](EngineInner& s) { return s.recorder->path; });
  ASSERT_TRUE(stdfs::exists(open));
  EXPECT_EQ(names(list()), (std::vector<std::string>{"kestrival-done.wav"}));

  (void)drain_events();
  // Deleting the open recording reports success and still sends one event, yet the file stays. The
  // events of the start were drained first, so the count below belongs to the deletion alone.
  ASSERT_TRUE(delete_recording(*engine, open.filename().string()));
  EXPECT_TRUE(stdfs::exists(open));
  EXPECT_EQ(drain_events().size(), 1u);
}

TEST_F(RecordingsTest, AMissingFolderListsNothing) {
  stdfs::remove_all(folder());
  EXPECT_TRUE(list().empty());
}

TEST_F(RecordingsTest, DeletionRefusesBadNamesAndChangesNothing) {
  const auto kept = wav("kestrival-keep.wav", 160, 1'000);
  // The names lack the prefix, contain a slash, a backslash or a NUL, or are empty. The explicit
  // length 20 keeps the NUL and the x after the 18 characters of the name; cut at the NUL, it
  // would name the file that must survive.
  for (std::string_view name :
       {std::string_view("keep.wav"), std::string_view("kestrival-../x"),
        std::string_view("kestrival-a\\b"), std::string_view("kestrival-keep.wav\0x", 20),
        std::string_view("")}) {
    auto got = delete_recording(*engine, name);
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error(), "非法文件名");
  }
  EXPECT_TRUE(stdfs::exists(kept));
  // A refused deletion must not make the window reload its list either.
  EXPECT_TRUE(drain_events().empty());
}

TEST_F(RecordingsTest, DeletionRemovesTheSidecarAndTheCachedTranscript) {
  const auto path = wav("kestrival-gone.wav", 160, 1'000);
  write_sidecar(path, "旁注");
  // The transcript is in the sidecar and in the cache. One left behind could reappear with a later
  // recording of the same name.
  with_state([](EngineInner& s) { s.transcript_cache["kestrival-gone.wav"] = done("缓存"); });

  ASSERT_TRUE(delete_recording(*engine, "kestrival-gone.wav"));
  EXPECT_FALSE(stdfs::exists(path));
  EXPECT_FALSE(stdfs::exists(transcript_sidecar_path(path)));
  EXPECT_EQ(with_state([](EngineInner& s) { return s.transcript_cache.size(); }), 0u);
  const auto events = drain_events();
  // Three things were removed, but the window is told once.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<CoreEvent::RecordingsChanged>(events[0].value));

  // A name with no files still succeeds and tells the window.
  ASSERT_TRUE(delete_recording(*engine, "kestrival-never.partial.wav"));
  EXPECT_EQ(drain_events().size(), 1u);
  EXPECT_TRUE(list().empty());
}

}  // namespace
}  // namespace kestrival::core::engine
