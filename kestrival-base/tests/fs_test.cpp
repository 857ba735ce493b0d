/*
 * Runs the file helpers against a real temporary folder: atomic replacement, bounded reads, folder
 * creation, removal of leftover temporaries, and the rules for application folders and user-given
 * names. A write goes to a uniquely named file beside the target and is then renamed over it, so
 * the write tests look both at the target's contents and for other names left in the folder. The
 * fixture gives each test its own folder and a known umask, since modes are compared exactly. Some
 * tests depend on process-wide state: the umask, the environment and the counter in temporary
 * names.
 */
#include "kestrival/base/fs.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "kestrival/testkit/env.hpp"
#include "kestrival/testkit/file_size_limit.hpp"
#include "kestrival/testkit/temp_home.hpp"

namespace kestrival::fs {

// GoogleTest finds this through argument-dependent lookup when a check on an FsError fails, which
// is why it stands outside the unnamed namespace, where that lookup would not see it.
void PrintTo(const FsError& error, std::ostream* out) {
  *out << display(error);
}

namespace {

namespace stdfs = std::filesystem;

// Umask 022 makes the ordinary modes predictable: 0666 becomes 0644 for files and 0777 becomes
// 0755 for folders. Tests may change the umask freely; it belongs to the whole process, so
// TearDown puts the old one back.
class FsTest : public ::testing::Test {
 protected:
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }

  // A file that can't be opened reads as an empty string, the same as an empty file.
  static std::string contents(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static unsigned mode_of(const stdfs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  // Names in the folder other than `keep`: leftovers of a write.
  std::vector<std::string> others(const std::string& keep = {}) const {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(dir_)) {
      if (entry.path().filename() != keep) names.push_back(entry.path().filename());
    }
    return names;
  }

  testkit::TempDir temp_;
  // Bound to temp_, so it must stay declared after it: members are initialised in order of
  // declaration.
  const stdfs::path& dir_ = temp_.path();
  mode_t old_umask_ = 0;
};

TEST_F(FsTest, WriteAtomicReplacesWholeFileWithOrdinaryMode) {
  stdfs::path target = dir_ / "record.json";
  ASSERT_TRUE(write_atomic(target, std::string_view("first version")));
  ASSERT_TRUE(write_atomic(target, std::string_view("second")));
  EXPECT_EQ(contents(target), "second");
  EXPECT_EQ(mode_of(target), 0644u);
  EXPECT_TRUE(others("record.json").empty());
}

TEST_F(FsTest, WriteAtomicPrivateIsOwnerOnlyWhateverTheUmask) {
  stdfs::path target = dir_ / "config.json";
  std::ofstream(target) << "old";
  ::chmod(target.c_str(), 0644);
  // 0277 takes away even the owner's write bit: a file created with 0600 under it would come out
  // as 0400. The exact 0600 therefore can't come from the creation mode alone, nor from the old
  // file, which starts at 0644.
  for (mode_t mask : {0000, 0022, 0277}) {
    SCOPED_TRACE(mask);
    ::umask(mask);
    ASSERT_TRUE(write_atomic_private(target, std::string_view("{\"secret\": 1}")));
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(contents(target), "{\"secret\": 1}");
  }
  EXPECT_TRUE(others("config.json").empty());
}

TEST_F(FsTest, ReaderNeverSeesAPartialFile) {
  stdfs::path target = dir_ / "sidecar.json";
  const std::string small(1000, 'a');
  const std::string large(300'000, 'b');
  // The file must exist before the reader starts, because contents() gives an empty string for a
  // missing one and that would count as torn.
  ASSERT_TRUE(write_atomic(target, small));
  std::atomic<bool> done{false};
  std::atomic<bool> torn{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      std::string seen = contents(target);
      if (seen != small && seen != large) {
        ADD_FAILURE() << "saw " << seen.size() << " bytes";
        torn = true;
        return;
      }
      reads.fetch_add(1);
    }
  });
  // Keep writing until the reader has looked often enough, or has seen a torn file.
  for (int i = 0; (i < 200 || reads.load() < 20) && !torn.load(); ++i) {
    ASSERT_TRUE(write_atomic(target, i % 2 == 0 ? large : small));
  }
  done = true;
  reader.join();
}

TEST_F(FsTest, ConcurrentWritersUseDistinctTemporaryFiles) {
  stdfs::path target = dir_ / "shared.json";
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Each thread has its own length and letter, from 1000 times 'a' up to 1003 times 'd', so
        // bytes from two writers in one file would show as mixed letters.
        if (!write_atomic(target, std::string(1000 + t, static_cast<char>('a' + t)))) ++failures;
      }
    });
  }
  for (auto& writer : writers)
    writer.join();
  EXPECT_EQ(failures.load(), 0);
  std::string last = contents(target);
  ASSERT_GE(last.size(), 1000u);
  EXPECT_EQ(last, std::string(last.size(), last[0]));
  EXPECT_TRUE(others("shared.json").empty());
}

TEST_F(FsTest, FailedRenameLeavesTargetAndNoTemporaryFile) {
  stdfs::path target = dir_ / "occupied";
  // A file can't be renamed over a folder, so it is the last step of the write, the rename, that
  // fails here.
  stdfs::create_directory(target);
  std::ofstream(target / "inside") << "x";
  auto result = write_atomic(target, std::string_view("data"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), os_error(EISDIR));
  EXPECT_EQ(display(result.error()), "Is a directory (os error 21)");
  EXPECT_TRUE(stdfs::is_directory(target));
  EXPECT_TRUE(others("occupied").empty());
}

TEST_F(FsTest, MissingFolderIsAnOsError) {
  auto result = write_atomic_private(dir_ / "absent" / "config.json", std::string_view("x"));
  ASSERT_FALSE(result);
  EXPECT_EQ(display(result.error()), "No such file or directory (os error 2)");
  EXPECT_TRUE(others().size() == 0);
}

TEST_F(FsTest, FailedWriteRemovesTemporaryFileAndKeepsTarget) {
  stdfs::path target = dir_ / "limited";
  ASSERT_TRUE(write_atomic(target, std::string_view("old")));
  // A file size limit makes the write itself fail.
  auto result = [&] {
    const testkit::FileSizeLimit limit(16);
    return write_atomic(target, std::string(4096, 'n'));
  }();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), os_error(EFBIG));
  EXPECT_EQ(contents(target), "old");
  EXPECT_TRUE(others("limited").empty());
}

TEST_F(FsTest, TemporaryNamesCountUpBesideTheTarget) {
  stdfs::path first = unique_tmp_path(dir_ / "config.json");
  stdfs::path second = unique_tmp_path(dir_ / "config.json");
  EXPECT_EQ(first.parent_path(), dir_);
  const std::string name = first.filename().string();
  // "config.json.tmp.<pid>.<start>.": the counter follows.
  const std::string prefix = name.substr(0, name.rfind('.') + 1);
  ASSERT_TRUE(prefix.starts_with("config.json.tmp." + std::to_string(::getpid()) + "."));
  ASSERT_TRUE(second.filename().string().starts_with(prefix));
  auto counter = [&](const stdfs::path& p) {
    return std::stoull(p.filename().string().substr(prefix.size()));
  };
  EXPECT_EQ(counter(second), counter(first) + 1);
  EXPECT_EQ(unique_tmp_path("config.json").parent_path(), "");
  // A path ending in a slash has no file name, so "file" stands in for it.
  EXPECT_TRUE(unique_tmp_path(dir_ / "").filename().string().starts_with("file.tmp."));
}

// When process `pid` started, as /proc gives it (the 22nd field of its stat line).
std::string start_time_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string line{std::istreambuf_iterator<char>(in), {}};
  // The second field is the command name in parentheses, which may itself hold spaces and
  // parentheses; the first word after the last ')' is field 3, where the loop below starts
  // counting.
  std::istringstream fields(line.substr(line.rfind(')') + 1));
  std::string field;
  for (int n = 3; n <= 22; ++n)
    fields >> field;
  return field;
}

// A temporary is this run's own only if this run wrote it: one of an earlier process with the
// same id (in a PID namespace the client is process 1 at every start) goes, in the older naming
// too. Another live client's stays while the process that started then lives.
TEST_F(FsTest, OnlyThisRunsTemporariesAreKept) {
  const std::string pid = std::to_string(::getpid());
  const std::string start = start_time_of(::getpid());
  const std::string own = unique_tmp_path(dir_ / "config.json").filename();
  int to_client[2];
  ASSERT_EQ(::pipe(to_client), 0);
  const pid_t beside = ::fork();  // this program, as another client beside this one is
  if (beside == 0) {
    ::close(to_client[1]);  // ends once the test closes its end
    char byte = 0;
    (void)!::read(to_client[0], &byte, 1);
    // _exit ends the child at once, without going on into the rest of the test or running the
    // parent's exit handlers a second time.
    _exit(0);
  }
  ::close(to_client[0]);
  const std::string client = std::to_string(beside);
  struct Case {
    std::string name;
    bool removed;
  };
  // A name is the target, ".tmp.", a process id, the start time in the newer naming, and a
  // counter. Where a start is given, id and start must both match: this process's id with a start
  // one higher is foreign. Without a start only the id can be judged, so a living other process
  // keeps its file, while this process's own id is foreign because this run writes the newer form.
  const Case cases[] = {
      {own, false},
      {"config.json.tmp." + pid + ".7", true},  // older naming, this id
      {"config.json.tmp." + pid + "." + std::to_string(std::stoull(start) + 1) + ".7",
       true},                                  // this id, another start
      {"config.json.tmp.2147483647.7", true},  // no such process
      {"config.json.tmp.2147483647.1.7", true},
      {"config.json.tmp." + client + "." + start_time_of(beside) + ".3", false},
      {"config.json.tmp." + client + ".3", false},   // an older client's naming
      {"config.json.tmp." + client + ".1.3", true},  // an earlier process with the client's id
      {"config.json.tmp." + pid + ".x.7", false},    // not a temporary's name
      {"config.json.tmp." + pid + ".1.2.3", false},
      {"other.json.tmp.2147483647.7", false},  // not of the target asked for
  };
  for (const auto& c : cases)
    std::ofstream(dir_ / c.name) << "{}";
  // The child must still be alive here, or its files would count as left behind; its pipe is
  // closed only after the checks.
  remove_foreign_temps(dir_, [](std::string_view target) { return target == "config.json"; });
  for (const auto& c : cases)
    EXPECT_EQ(stdfs::exists(dir_ / c.name), !c.removed) << c.name;
  ::close(to_client[1]);
  int status = 0;
  ::waitpid(beside, &status, 0);
}

// Something already at the next temporary name (a link planted there, a file left by an earlier
// process with the same pid) is never written through or taken over: the write moves on to a
// fresh name.
TEST_F(FsTest, WhatIsAlreadyAtTheTemporaryNameIsLeftAlone) {
  struct Case {
    const char* name;
    bool link;
  };
  const Case cases[] = {{"link to another file", true}, {"stale file", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const stdfs::path target = dir_ / "config.json";
    const stdfs::path victim = dir_ / "victim";
    std::ofstream(victim) << "victim";
    // Taking a name advances the counter, so the name the write would try next ends in one more:
    // if this one ends in 7, the obstacle is put at 8 and the write has to go on to a later
    // number.
    const std::string taken = unique_tmp_path(target).string();
    const auto dot = taken.rfind('.');
    const stdfs::path next =
        taken.substr(0, dot + 1) + std::to_string(std::stoull(taken.substr(dot + 1)) + 1);
    if (c.link) {
      stdfs::create_symlink(victim, next);
    } else {
      std::ofstream(next) << "stale";
    }
    ASSERT_TRUE(write_atomic(target, std::string_view("new")));
    EXPECT_FALSE(stdfs::is_symlink(target));
    EXPECT_EQ(contents(target), "new");
    EXPECT_EQ(contents(victim), "victim");
    EXPECT_EQ(contents(next), c.link ? "victim" : "stale");
    stdfs::remove(next);
  }
}

TEST_F(FsTest, ReadBoundedTakesRegularFilesOnly) {
  stdfs::path file = dir_ / "image.bin";
  std::ofstream(file, std::ios::binary) << std::string(100, '\x7f');
  // Nobody opens this FIFO for writing, so an ordinary blocking open for reading would hang the
  // test instead of failing it.
  stdfs::path fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  stdfs::create_directory(dir_ / "folder");
  stdfs::create_symlink(file, dir_ / "link");
  stdfs::create_symlink("/dev/zero", dir_ / "zero");
  stdfs::create_symlink(fifo, dir_ / "fifo link");

  struct Case {
    const char* name;
    stdfs::path path;
    std::uint64_t limit;
    std::optional<FsError> error;
  };
  // The limit is inclusive: the 100-byte file passes at 100 and is refused at 99, and the error
  // carries that limit. The UINT64_MAX row matters because a reader that asks for limit plus one
  // byte would wrap round to zero.
  const Case cases[] = {
      {"whole file", file, 1000, std::nullopt},
      {"exactly at the limit", file, 100, std::nullopt},
      {"largest limit", file, UINT64_MAX, std::nullopt},
      {"through a link", dir_ / "link", 100, std::nullopt},
      {"over the limit", file, 99, FsError{FsError::Kind::TooLarge, 0, 99, {}}},
      {"fifo without writer", fifo, 1000, FsError{FsError::Kind::NotRegularFile, 0, 0, {}}},
      {"device", "/dev/zero", 1000, FsError{FsError::Kind::NotRegularFile, 0, 0, {}}},
      {"link to a device", dir_ / "zero", 1000, FsError{FsError::Kind::NotRegularFile, 0, 0, {}}},
      {"link to a fifo", dir_ / "fifo link", 1000,
       FsError{FsError::Kind::NotRegularFile, 0, 0, {}}},
      {"folder", dir_ / "folder", 1000, FsError{FsError::Kind::NotRegularFile, 0, 0, {}}},
      {"missing", dir_ / "absent", 1000, os_error(ENOENT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = read_file_bounded(c.path, c.limit);
    if (c.error) {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error(), *c.error);
    } else {
      ASSERT_TRUE(bytes) << display(bytes.error());
      EXPECT_EQ(*bytes, std::vector<std::uint8_t>(100, 0x7f));
    }
    auto opened = open_regular(c.path);
    // open_regular takes no limit, so the row that is too large for the read above must open,
    // while each other error must be the same from both calls.
    if (c.error && c.error->kind != FsError::Kind::TooLarge) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), *c.error);
    } else {
      ASSERT_TRUE(opened) << display(opened.error());
      EXPECT_EQ(opened->size_at_open(), 100u);
    }
  }
  // A file that reports size 0 but has contents, read without a practical limit.
  auto status = read_text_file_bounded("/proc/self/status", UINT64_MAX);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->starts_with("Name:")) << *status;
  // The reported size is 0, so only counting the bytes as they are read can find that the limit of
  // 4 is passed.
  EXPECT_EQ(read_text_file_bounded("/proc/self/status", 4).error(),
            (FsError{FsError::Kind::TooLarge, 0, 4, {}}));

  auto text = read_text_file_bounded(file, 100);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, std::string(100, '\x7f'));
  EXPECT_EQ(display(FsError{FsError::Kind::TooLarge, 0, 99, {}}), "file is larger than 99 bytes");
}

TEST_F(FsTest, PrivateDirIsOwnerOnly) {
  ::umask(0);
  stdfs::path nested = dir_ / "a" / "b" / "c";
  ASSERT_TRUE(create_private_dir(nested));
  EXPECT_EQ(mode_of(dir_ / "a"), 0700u);
  EXPECT_EQ(mode_of(nested), 0700u);

  stdfs::path wide = dir_ / "wide";
  // An existing folder is tightened, from 0777 to 0700; create_dir_all_owner_only, tested below,
  // leaves such a folder as it is.
  ASSERT_EQ(::mkdir(wide.c_str(), 0777), 0);
  ASSERT_TRUE(create_private_dir(wide));
  EXPECT_EQ(mode_of(wide), 0700u);

  stdfs::create_symlink(wide, dir_ / "linked");
  auto linked = create_private_dir(dir_ / "linked");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), os_error(ENOTDIR));  // O_NOFOLLOW with O_DIRECTORY

  std::ofstream(dir_ / "plain") << "x";
  EXPECT_EQ(create_private_dir(dir_ / "plain").error(), os_error(ENOTDIR));
}

TEST_F(FsTest, OwnerOnlyDirsAreMadeOwnerOnlyAndExistingOnesStay) {
  ::umask(0);
  const stdfs::path nested = dir_ / "a" / "b";
  ASSERT_TRUE(create_dir_all_owner_only(nested));
  EXPECT_EQ(mode_of(dir_ / "a"), 0700u);
  EXPECT_EQ(mode_of(nested), 0700u);

  const stdfs::path wide = dir_ / "wide";
  ASSERT_EQ(::mkdir(wide.c_str(), 0777), 0);
  stdfs::create_symlink(wide, dir_ / "linked");
  // A link on the way is followed: `inner` is made inside `wide`, and only the new folder gets
  // 0700.
  ASSERT_TRUE(create_dir_all_owner_only(dir_ / "linked" / "inner"));
  EXPECT_EQ(mode_of(wide), 0777u);
  EXPECT_EQ(mode_of(wide / "inner"), 0700u);

  std::ofstream(dir_ / "plain") << "x";
  EXPECT_EQ(create_dir_all_owner_only(dir_ / "plain").error(), os_error(ENOTDIR));
  EXPECT_EQ(create_dir_all_owner_only(dir_ / "plain" / "sub").error(), os_error(ENOTDIR));
}

TEST_F(FsTest, CreateDirAllKeepsOrdinaryModeAndAcceptsExisting) {
  ASSERT_TRUE(create_dir_all(dir_ / "x" / "y"));
  ASSERT_TRUE(create_dir_all(dir_ / "x" / "y"));
  EXPECT_EQ(mode_of(dir_ / "x" / "y"), 0755u);
  std::ofstream(dir_ / "file") << "x";
  EXPECT_EQ(create_dir_all(dir_ / "file" / "sub").error(), os_error(ENOTDIR));
}

TEST(AppDirs, FollowXdgThenHome) {
  struct Case {
    const char* name;
    const char* home;
    const char* config_home;
    const char* data_home;
    const char* config;
    const char* data;
  };
  // A relative or empty XDG value counts as unset, so the last row expects the same folders as the
  // one before; a null here unsets the variable.
  const Case cases[] = {
      {"xdg set", "/home/u", "/cfg", "/dat", "/cfg/kestrival", "/dat/kestrival"},
      {"xdg unset", "/home/u", nullptr, nullptr, "/home/u/.config/kestrival",
       "/home/u/.local/share/kestrival"},
      {"xdg relative is ignored", "/home/u", "rel", "", "/home/u/.config/kestrival",
       "/home/u/.local/share/kestrival"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::ScopedEnv env;
    env.set("HOME", c.home);
    c.config_home ? env.set("XDG_CONFIG_HOME", c.config_home) : env.unset("XDG_CONFIG_HOME");
    c.data_home ? env.set("XDG_DATA_HOME", c.data_home) : env.unset("XDG_DATA_HOME");
    EXPECT_EQ(config_dir().value(), c.config);
    EXPECT_EQ(data_dir().value(), c.data);
  }
}

TEST(JoinSafe, Table) {
  struct Case {
    const char* name;
    std::string_view user_name;
    const char* joined;  // null: refused
  };
  // The name is judged by its components: ".." is refused where it is a whole component, as in
  // "a/../../b", but allowed within a name, as in "a..b". The explicit length of 3 in the last row
  // is needed because a string_view made from a plain literal ends at the first zero byte.
  const Case cases[] = {
      {"plain", "recording.wav", "/base/recording.wav"},
      {"nested", "models/sense", "/base/models/sense"},
      {"dots inside a name", "a..b", "/base/a..b"},
      {"leading dash", "-rf", "/base/-rf"},
      {"empty", "", nullptr},
      {"absolute", "/etc/passwd", nullptr},
      {"parent", "..", nullptr},
      {"parent inside", "a/../../b", nullptr},
      {"dot", ".", nullptr},
      {"empty component", "a//b", nullptr},
      {"trailing slash", "a/", nullptr},
      {"nul", std::string_view("a\0b", 3), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto joined = join_safe("/base", c.user_name);
    if (c.joined) {
      ASSERT_TRUE(joined);
      EXPECT_EQ(*joined, c.joined);
    } else {
      ASSERT_FALSE(joined);
      EXPECT_EQ(joined.error().kind, FsError::Kind::UnsafeName);
    }
  }
  EXPECT_EQ(display(join_safe("/base", "..").error()), "unsafe path name \"..\"");
}

}  // namespace
}  // namespace kestrival::fs
