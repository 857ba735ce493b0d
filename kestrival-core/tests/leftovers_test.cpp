// A killed client's leftovers in the recordings folder: the sidecar writer's temporary files and
// unfinished recordings whose header never got its sizes.
#include "kestrival/core/engine/flows/leftovers.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kestrival/base/fs.hpp"
#include "kestrival/testkit/file_text.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/wav.hpp"

namespace kestrival::core::engine {
namespace {

namespace stdfs = std::filesystem;

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

// What the writer leaves when its process is killed: its header with both sizes 0, then data.
std::string killed_recording(std::size_t data_bytes) {
  std::string bytes = testkit::wav_bytes(std::vector<std::int16_t>((data_bytes + 1) / 2, 100));
  bytes.resize(44 + data_bytes);
  bytes.replace(4, 4, std::string(4, '\0'));
  bytes.replace(40, 4, std::string(4, '\0'));
  return bytes;
}

class RecordingLeftovers : public ::testing::Test {
 protected:
  stdfs::path at(const std::string& name) const { return dir_ / name; }
  testkit::TempDir dir_;
};

TEST_F(RecordingLeftovers, SidecarTemporariesOfOtherProcessesGo) {
  const std::string own =
      fs::unique_tmp_path(at("kestrival-a.wav.transcript.json")).filename().string();
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {"kestrival-a.wav.transcript.json.tmp.99999999.3", true},
      // A live process with that id is no writer of this folder: the instance lock says so.
      {"kestrival-a.wav.transcript.json.tmp.1.0", true},
      {own, false},
      // An earlier process with this one's id (in a PID namespace, a killed earlier run).
      {"kestrival-a.wav.transcript.json.tmp." + std::to_string(::getpid()) + ".0", true},
      {"kestrival-a.wav.transcript.json", false},
      {"kestrival-a.wav.transcript.json.tmp.1", false},
      {"kestrival-a.wav.transcript.json.tmp.x.0", false},
      {"notes.transcript.json.tmp.1.0", false},  // not of a recording: the folder is the user's
  };
  for (const auto& c : cases)
    testkit::write_file(at(c.name), "{}");
  stdfs::create_directory(at("kestrival-b.wav.transcript.json.tmp.1.1"));
  stdfs::create_symlink(at("kestrival-a.wav.transcript.json"),
                        at("kestrival-c.wav.transcript.json.tmp.1.2"));

  clear_recording_leftovers(dir_.path());
  for (const auto& c : cases)
    EXPECT_EQ(stdfs::exists(at(c.name)), !c.removed) << c.name;
  EXPECT_TRUE(stdfs::is_directory(at("kestrival-b.wav.transcript.json.tmp.1.1")));
  EXPECT_TRUE(stdfs::is_symlink(at("kestrival-c.wav.transcript.json.tmp.1.2")));
}

TEST_F(RecordingLeftovers, UnfinishedRecordingsGetTheHeaderOfTheirData) {
  testkit::write_file(at("kestrival-killed.partial.wav"), killed_recording(3200));
  testkit::write_file(at("kestrival-half.partial.wav"), killed_recording(3201));
  testkit::write_file(at("kestrival-finished.wav"),
                      killed_recording(3200));  // not the writer's to mend
  testkit::write_file(at("kestrival-other.partial.wav"),
                      "RIFF and something else entirely, at length");
  testkit::write_file(at("elsewhere.wav"), killed_recording(3200));
  stdfs::create_symlink(at("elsewhere.wav"), at("kestrival-link.partial.wav"));

  clear_recording_leftovers(dir_.path());
  for (const char* name : {"kestrival-killed.partial.wav", "kestrival-half.partial.wav"}) {
    SCOPED_TRACE(name);
    const std::string bytes = testkit::read_file(at(name));
    ASSERT_EQ(bytes.size(), 44u + 3200u);
    EXPECT_EQ(u32_at(bytes, 4), 36u + 3200u);
    EXPECT_EQ(u32_at(bytes, 40), 3200u);
    EXPECT_EQ(bytes, testkit::wav_bytes(std::vector<std::int16_t>(1600, 100)));
  }
  EXPECT_EQ(testkit::read_file(at("kestrival-finished.wav")), killed_recording(3200));
  EXPECT_EQ(testkit::read_file(at("kestrival-other.partial.wav")),
            "RIFF and something else entirely, at length");
  EXPECT_EQ(testkit::read_file(at("elsewhere.wav")), killed_recording(3200));
}

// The repair changes no audio, so a recording killed long ago keeps its age in the listing.
TEST_F(RecordingLeftovers, ARepairedRecordingKeepsItsTimes) {
  const struct timespec old_times[2] = {{2'000'000, 250'000'000}, {1'000'000, 500'000'000}};
  for (const std::size_t data_bytes : {0u, 3200u, 3201u}) {
    SCOPED_TRACE(data_bytes);
    const auto path = at("kestrival-killed.partial.wav");
    testkit::write_file(path, killed_recording(data_bytes));
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
    clear_recording_leftovers(dir_.path());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);  // before the read below sets the access time
    const std::string bytes = testkit::read_file(path);
    ASSERT_EQ(bytes.size(), 44u + data_bytes / 2 * 2);
    EXPECT_EQ(u32_at(bytes, 4), 36u + data_bytes / 2 * 2);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'000'000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500'000'000);
    EXPECT_EQ(st.st_atim.tv_sec, 2'000'000);
    EXPECT_EQ(st.st_atim.tv_nsec, 250'000'000);
  }
}

TEST_F(RecordingLeftovers, AHeaderThatIsRightAlreadyIsNotRewritten) {
  const auto path = at("kestrival-kept.partial.wav");
  testkit::write_wav(path, std::vector<std::int16_t>(1600, 100));
  const struct timespec old_times[2] = {{1'000'000, 0}, {1'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
  clear_recording_leftovers(dir_.path());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'000'000);
}

}  // namespace
}  // namespace kestrival::core::engine
