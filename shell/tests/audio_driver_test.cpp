// The driver install against a loopback server, with stand-in scripts for the system installer
// and the page opener.
#include "kestrival/shell/audio_driver.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "kestrival/base/crypto.hpp"
#include "kestrival/platform/audio_out/fake.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/file_text.hpp"
#include "kestrival/testkit/http_server.hpp"
#include "kestrival/testkit/stand_in_tools.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/threads.hpp"

namespace kestrival::shell::audio_driver {
namespace {

using namespace std::chrono_literals;
using platform::audio_out::Device;
using platform::audio_out::FakeDevice;
using platform::audio_out::OutputConfig;
using platform::audio_out::SampleFormat;
using Calls = std::vector<testkit::StandInTools::Call>;

const char* const kPath = "/downloads/BlackHole2ch-0.7.1.pkg";
// install returns this as a success value, not an error: the installer ran, but the device was
// still absent afterwards.
const char* const kClosed = "安装程序已关闭。如已完成安装，请按安装器提示重启后重新检测。";

std::string sha256_hex(const std::string& bytes) {
  return crypto::hex_encode(crypto::sha256(crypto::byte_view(bytes)));
}

// The virtual device appears once the file `marker` exists, as after a completed install.
class MarkerHost final : public platform::audio_out::Host {
 public:
  explicit MarkerHost(std::filesystem::path marker) : marker_(std::move(marker)) {}
  // Looks at the disk on each call, so a script that creates the marker during an install changes
  // the answer between the installer's first and second device check.
  Result<std::vector<std::shared_ptr<Device>>, std::string> devices() override {
    if (!std::filesystem::exists(marker_)) return std::vector<std::shared_ptr<Device>>{};
    return std::vector<std::shared_ptr<Device>>{std::make_shared<FakeDevice>(
        "BlackHole 2ch", OutputConfig{2, 48000, SampleFormat::F32, "f32"})};
  }

 private:
  std::filesystem::path marker_;
};

struct AudioDriverTest : ::testing::Test {
  AudioDriverTest() {
    // The stand-ins keep a copy of the package they were given, and install the device when
    // told to.
    tools.add("open", "[ $# -lt 5 ] || cp \"$5\" " + (work / "seen.pkg").string() + "\n" + "[ -e " +
                          (work / "installs").string() + " ] && touch " + marker.string() +
                          "\nexit 0");
    server.route("GET", kPath, testkit::Reply::text(200, package));
  }

  void TearDown() override {
    // After every outcome the package's folder is gone.
    for (const auto& entry : std::filesystem::directory_iterator(home.tmp_dir()))
      ADD_FAILURE() << "left behind: " << entry.path();
  }

  // The digest is computed from the package member at the time of the call, so a test that
  // replaces the package beforehand gets a matching digest. The page host uses the reserved
  // .invalid domain, which never resolves.
  DriverSettings settings() {
    DriverSettings s;
    s.package_url = server.url(kPath);
    s.package_sha256 = sha256_hex(package);
    s.page_url = "https://vendor.invalid/blackhole/";
    s.installer_program = tools.bin() / "open";
    s.page_opener = tools.bin() / "open";
    return s;
  }
  DriverInstaller installer() { return installer(settings()); }
  // Builds a new installer on each call; the tests about the install lock therefore keep one
  // object and call it repeatedly.
  DriverInstaller installer(DriverSettings s) {
    return DriverInstaller(std::make_shared<MarkerHost>(marker), *pool, std::move(s));
  }

  testkit::TempDir work;  // outside the temporary home: not part of the leftovers check
  // Initialised from work, so it has to be declared after it.
  std::filesystem::path marker = work / "device-present";
  testkit::StandInTools tools;
  testkit::TempHome home;
  testkit::HttpServer server;
  std::unique_ptr<sync::BlockingPool> pool = *sync::BlockingPool::start(2, "driver-pool");
  // Four characters and 4096 filler bytes make 4100 bytes, well under the size limit; the content
  // only has to match its digest.
  std::string package = std::string("xar!") + std::string(4096, '\x5a');
  sync::Context ctx = testkit::real_time_limit();
};

TEST_F(AudioDriverTest, PresentDeviceSucceedsWithoutTheNetwork) {
  // An empty file is enough, since MarkerHost asks only whether it exists.
  std::ofstream(marker).close();
  EXPECT_EQ(installer().install(ctx), "虚拟音频输出已就绪 · BlackHole 2ch");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(tools.calls().empty());
}

TEST_F(AudioDriverTest, CheckedPackageGoesToTheInstallerAndTheDeviceIsCheckedAgain) {
  {
    SCOPED_TRACE("the installer closes with the device still absent");
    EXPECT_EQ(installer().install(ctx), kClosed);
    const Calls calls = tools.calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 6u);
    // The last argument is a fresh temporary path that differs from run to run, so it is split off
    // and checked by its parts.
    const testkit::StandInTools::Call head(calls[0].begin(), calls[0].end() - 1);
    // With -W, open waits until the application quits. Without it the call would return at once
    // and the second device check would come too early.
    EXPECT_EQ(head, (testkit::StandInTools::Call{"open", "-W", "-n", "-b", "com.apple.installer"}));
    const std::filesystem::path pkg = calls[0][5];
    EXPECT_EQ(pkg.filename(), "BlackHole2ch.pkg");
    // The package lies in a folder of its own directly under the temporary directory, hence two
    // steps up.
    EXPECT_EQ(pkg.parent_path().parent_path(), home.tmp_dir());
    // The original is deleted when the install ends, so the copy made by the script is compared
    // instead.
    EXPECT_EQ(testkit::read_file(work / "seen.pkg"), package);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].target, kPath);
  }
  {
    SCOPED_TRACE("the installer installs the device");
    // This file tells the script to create the marker: the first device check still finds nothing,
    // the installer runs, and the second check succeeds.
    std::ofstream(work / "installs").close();
    EXPECT_EQ(installer().install(ctx), "虚拟音频输出已就绪 · BlackHole 2ch");
    EXPECT_EQ(tools.calls().size(), 2u);
  }
}

// Which text appears depends on how far the answer got. Failures to connect and HTTP error
// statuses carry the Chinese prefix, while a break after a 200 head is reported as a bare body
// error.
TEST_F(AudioDriverTest, DownloadFailuresKeepTheClientsText) {
  struct Case {
    const char* name;
    testkit::Reply reply;
    std::string url;
    std::string prefix;  // the expected text starts with it
  };
  testkit::Reply cut = testkit::Reply::text(200, package);
  cut.cut_after = 100;
  // Cutting after 0 bytes still delivers the head. With 200 that counts as a body error, but with
  // 404 the status decides and the lost body does not matter.
  testkit::Reply cut_at_head = testkit::Reply::text(200, package);
  cut_at_head.cut_after = 0;
  testkit::Reply refused_and_cut = testkit::Reply::text(404, "gone for good");
  refused_and_cut.cut_after = 0;
  const Case cases[] = {
      {"404", testkit::Reply::text(404, "gone"), server.url(kPath),
       "下载官方驱动失败：HTTP status 404 Not Found for url (" + server.url(kPath) + ")"},
      {"503", testkit::Reply::text(503, "busy"), server.url(kPath),
       "下载官方驱动失败：HTTP status 503 Service Unavailable"},
      {"refused", {}, testkit::unused_loopback_url(kPath), "下载官方驱动失败：error connecting"},
      {"cut body", cut, server.url(kPath), "error reading the response body for url ("},
      {"cut before the first body byte", cut_at_head, server.url(kPath),
       "error reading the response body for url ("},
      {"404 cut before its body", refused_and_cut, server.url(kPath),
       "下载官方驱动失败：HTTP status 404 Not Found for url (" + server.url(kPath) + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("GET", kPath, c.reply);
    DriverSettings s = settings();
    s.package_url = c.url;
    auto result = installer(s).install(ctx);
    ASSERT_FALSE(result);
    // rfind with position 0 tests for a prefix. Only the start is compared, because the rest can
    // hold details that vary, such as the system's wording.
    EXPECT_EQ(result.error().rfind(c.prefix, 0), 0u) << result.error();
  }
  EXPECT_TRUE(tools.calls().empty());
}

TEST_F(AudioDriverTest, TheDownloadLimitCoversTheAnswerAndTheBody) {
  DriverSettings s = settings();
  // Far shorter than the 5 s delay below, so the limit expires before any head arrives and the
  // error is a timed-out request.
  s.download_timeout = 200ms;
  testkit::Reply late = testkit::Reply::text(200, package);
  late.delay = 5s;
  server.route("GET", kPath, late);
  auto result = installer(s).install(ctx);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("下载官方驱动失败：request timed out", 0), 0u) << result.error();

  testkit::Reply stalled = testkit::Reply::text(200, package);
  // Here the head and 10 bytes arrive before the silence, so the same limit expires during the
  // body and yields the body error.
  stalled.stall_after = 10;
  server.route("GET", kPath, stalled);
  result = installer(s).install(ctx);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("error reading the response body", 0), 0u) << result.error();
  // Lets go of the stalled reply once the client has given up on it.
  server.release_stalled();
}

TEST_F(AudioDriverTest, SizeLimitIsInclusiveAndCheckedBeforeTheDigest) {
  // Three downloads of 8 MiB: each has a time limit of its own, which a sanitizer build needs.
  {
    SCOPED_TRACE("exactly 8 MiB passes on to the digest");
    package = std::string(max_package_bytes, '\x01');
    server.route("GET", kPath, testkit::Reply::text(200, package));
    // Reaching the closed-installer text shows that both the size check and the digest check
    // passed at exactly 8,388,608 bytes.
    EXPECT_EQ(installer().install(testkit::real_time_limit()), kClosed);
    EXPECT_EQ(testkit::read_file(work / "seen.pkg").size(), max_package_bytes);
  }
  // With Content-Length the size is announced in advance; with chunked framing it is not, so the
  // excess shows only as the bytes arrive.
  for (auto framing : {testkit::Reply::Framing::ContentLength, testkit::Reply::Framing::Chunked}) {
    SCOPED_TRACE("one byte more fails whatever the digest");
    std::string bigger(max_package_bytes + 1, '\x01');
    testkit::Reply reply = testkit::Reply::text(200, bigger);
    reply.framing = framing;
    reply.chunk_bytes = 65536;
    server.route("GET", kPath, reply);
    DriverSettings s = settings();
    // The digest matches the oversized package, so the size is the only thing left to object to.
    s.package_sha256 = sha256_hex(bigger);
    EXPECT_EQ(installer(s).install(testkit::real_time_limit()).error(),
              "官方驱动包大小异常，请从驱动官网下载");
  }
  // The one call stems from the accepted package; the two oversized ones never reached the
  // installer.
  EXPECT_EQ(tools.calls().size(), 1u);
}

TEST_F(AudioDriverTest, AnotherDigestFailsBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::string digest;
  };
  std::string upper = sha256_hex(package);
  // The cast matters because toupper is undefined for negative char values. The result is the same
  // digest in other letters, which must still be refused.
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string one_byte_off = package;
  // Flips a single bit of one byte, leaving the length unchanged.
  one_byte_off[100] ^= 1;
  const Case cases[] = {
      {"a package one byte off", sha256_hex(one_byte_off)},
      {"upper-case digest: compared exactly", upper},
      {"digest with a trailing space", sha256_hex(package) + " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverSettings s = settings();
    s.package_sha256 = c.digest;
    EXPECT_EQ(installer(s).install(ctx).error(), "官方驱动包校验失败，请从驱动官网下载");
    // Looked at after each case, whereas TearDown sees only the state at the end of the test.
    EXPECT_TRUE(std::filesystem::is_empty(home.tmp_dir())) << "nothing written";
  }
  EXPECT_TRUE(tools.calls().empty()) << "never run unchecked";
}

TEST_F(AudioDriverTest, WithoutADigestNothingIsFetched) {
  // The build's digest: empty unless a packager set it, as in the tests' build.
  EXPECT_EQ(DriverSettings{}.package_sha256, built_in_package_sha256());
  DriverSettings s = settings();
  // An empty digest is refused before the download, as the empty request list below shows, and not
  // treated as permission to skip the check.
  s.package_sha256.clear();
  EXPECT_EQ(installer(s).install(ctx).error(),
            "此版本未配置官方驱动包的 SHA-256 摘要，无法校验下载");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(tools.calls().empty());
}

TEST_F(AudioDriverTest, InstallerFailures) {
  {
    SCOPED_TRACE("exit status other than 0");
    // Replaces the fixture's script, so the installer now starts and reports failure.
    tools.add("open", "exit 1");
    EXPECT_EQ(installer().install(ctx).error(), "无法打开 macOS 安装器");
  }
  {
    SCOPED_TRACE("killed by a signal");
    // The shell kills itself, so there is no exit status at all, only a signal; the user gets the
    // same text.
    tools.add("open", "kill -9 $$");
    EXPECT_EQ(installer().install(ctx).error(), "无法打开 macOS 安装器");
  }
  {
    SCOPED_TRACE("cannot be started");
    DriverSettings s = settings();
    // A program that cannot be started yields the system's own error text, unlike one that ran and
    // failed.
    s.installer_program = work / "missing-open";
    EXPECT_EQ(installer(s).install(ctx).error(), "No such file or directory (os error 2)");
  }
  {
    SCOPED_TRACE("no temporary folder for the package");
    // A plain file in place of the temporary directory makes creating a folder beneath it fail
    // with error 20, ENOTDIR.
    std::ofstream(work / "not-a-folder").close();
    testkit::ScopedEnv env;
    env.set("TMPDIR", (work / "not-a-folder").string());
    EXPECT_EQ(installer().install(ctx).error(), "Not a directory (os error 20)");
  }
}

TEST_F(AudioDriverTest, SecondInstallFailsAtOnceWhileTheInstallerRuns) {
  const auto release = work / "release";
  // The script loops until the release file exists, which holds the first install open for as long
  // as the test needs.
  tools.add("open", "while [ ! -e " + release.string() + " ]; do sleep 0.01; done");
  DriverInstaller shared = installer();
  auto first = std::async(std::launch::async, [&] { return shared.install(ctx); });
  // Once the script has been called, the first install is certain to be under way; calling again
  // without this wait would be a race.
  ASSERT_TRUE(testkit::eventually([&] { return !tools.calls().empty(); }));

  EXPECT_EQ(shared.install(ctx).error(), "驱动安装已在进行中");
  std::ofstream(release).close();
  EXPECT_EQ(first.get(), kClosed);
  // The release file is still there, so this time the script ends at once.
  EXPECT_EQ(shared.install(ctx), kClosed) << "the lock was released";
  // Two calls for three installs: the refused one never got as far as the tool.
  EXPECT_EQ(tools.calls().size(), 2u);
}

// Fails once in the download and once in the digest check on the same object; the last install
// would report one already in progress if either had kept the lock.
TEST_F(AudioDriverTest, EveryFailureReleasesTheLock) {
  DriverInstaller shared = installer();
  server.route("GET", kPath, testkit::Reply::text(404, ""));
  EXPECT_FALSE(shared.install(ctx));
  // The extra byte breaks the digest, because settings() hashed the package without it.
  server.route("GET", kPath, testkit::Reply::text(200, package + "x"));
  EXPECT_EQ(shared.install(ctx).error(), "官方驱动包校验失败，请从驱动官网下载");
  server.route("GET", kPath, testkit::Reply::text(200, package));
  EXPECT_EQ(shared.install(ctx), kClosed);
}

TEST_F(AudioDriverTest, ThePageOpensThroughTheOpener) {
  EXPECT_TRUE(open_wechat_driver_page(ctx, settings()));
  // The opener gets the address as its only argument, without the flags used for the installer.
  EXPECT_EQ(tools.calls(), (Calls{{"open", "https://vendor.invalid/blackhole/"}}));

  // A failing opener is reported with the address and its exit status, while one that cannot be
  // started gives only the system's text.
  tools.add("open", "exit 3");
  EXPECT_EQ(open_wechat_driver_page(ctx, settings()).error(),
            "failed to open https://vendor.invalid/blackhole/: exit status: 3");
  DriverSettings s = settings();
  s.page_opener = work / "missing-open";
  EXPECT_EQ(open_wechat_driver_page(ctx, s).error(), "No such file or directory (os error 2)");
}

// Pins the defaults that the other tests override, so that a changed address, time limit or size
// limit is a deliberate edit. The digest is left out because the build supplies it.
TEST(AudioDriverSettings, BuiltInValues) {
  const DriverSettings s;
  EXPECT_EQ(s.package_url, "https://existential.audio/downloads/BlackHole2ch-0.7.1.pkg");
  EXPECT_EQ(s.page_url, "https://existential.audio/blackhole/");
  EXPECT_EQ(s.download_timeout, std::chrono::seconds(120));
  EXPECT_EQ(s.installer_program, "/usr/bin/open");
  EXPECT_EQ(max_package_bytes, 8u * 1024 * 1024);
}

}  // namespace
}  // namespace kestrival::shell::audio_driver
