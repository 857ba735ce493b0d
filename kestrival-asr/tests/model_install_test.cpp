// The speech model download against a loopback server serving archives built by the test.
#include "kestrival/asr/model_install.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kestrival/base/crypto.hpp"
#include "kestrival/base/scratch_dir.hpp"
#include "kestrival/testkit/archive.hpp"
#include "kestrival/testkit/env.hpp"
#include "kestrival/testkit/file_text.hpp"
#include "kestrival/testkit/http_server.hpp"
#include "kestrival/testkit/temp_home.hpp"

namespace kestrival::asr {
namespace {

namespace stdfs = std::filesystem;
using testkit::ArchiveEntry;
using Report = std::pair<int, std::string>;

const std::string kRoot(kModelArchiveRoot);

std::string sha256_hex(std::string_view bytes) {
  return crypto::hex_encode(crypto::sha256(crypto::byte_view(bytes)));
}

// The order matters: Refusals erases the entry at index 2, `tokens.txt`. The README is not
// required for an install, but shows that the other files of the archive are kept as well.
std::vector<ArchiveEntry> model_entries() {
  return {ArchiveEntry::dir(kRoot), ArchiveEntry::file(kRoot + "/model.int8.onnx", "onnx bytes"),
          ArchiveEntry::file(kRoot + "/tokens.txt", "tokens"),
          ArchiveEntry::file(kRoot + "/README.md", "readme")};
}

// Every path below `dir`, relative to it, sorted.
std::vector<std::string> tree(const stdfs::path& dir) {
  std::vector<std::string> out;
  // With an error code, a folder that does not exist gives an empty list instead of throwing. The
  // checks that nothing is left behind rely on this, as they hold whether `parent` is empty or
  // absent.
  std::error_code ec;
  for (const auto& entry : stdfs::recursive_directory_iterator(dir, ec))
    out.push_back(entry.path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Each test routes a reply with serve or serve_archive, calls install, and then looks at the
// returned text, the collected reports and the files below `parent`. The model folder sits one
// level inside `parent`, so anything left beside it is seen too.
struct ModelInstallTest : ::testing::Test {
  testkit::TempHome home;
  testkit::ScopedEnv env;
  testkit::HttpServer server;
  sync::Context ctx{sync::system_clock()};
  std::unique_ptr<sync::BlockingPool> pool = std::move(*sync::BlockingPool::start(1, "asr-test"));
  stdfs::path parent = home.home() / "models";
  stdfs::path model_dir = parent / "sensevoice";
  ModelSource source;
  std::vector<Report> reports;
  // Reports pile up over several installs in one test; nothing here clears them.
  ModelProgress progress = [this](std::uint8_t percent, std::string text) {
    reports.emplace_back(percent, std::move(text));
  };

  void SetUp() override {
    // Turns proxies off for every host, so that a proxy set on the machine cannot catch the
    // loopback requests.
    env.set("no_proxy", "*").set("NO_PROXY", "*");
    source.url = server.url("/m/" + std::string(kModelArchiveName));
  }
  void serve(testkit::Reply reply, std::optional<std::string> digest = {}) {
    // Taken before the reply is moved into the route below. It covers the full body even when the
    // reply is set to stall or be cut short, so such tests fail on the transfer and not on a wrong
    // digest setting.
    source.sha256 = digest.value_or(sha256_hex(reply.body));
    server.route("GET", "/m/" + std::string(kModelArchiveName), std::move(reply));
  }
  void serve_archive(const std::vector<ArchiveEntry>& entries) {
    serve(testkit::Reply::text(200, testkit::tar_bz2(entries)));
  }
  std::string install(const stdfs::path& dir) {
    // Folds the result into one string, so success and failure can be compared in the same table
    // column.
    auto got = download_sensevoice_model(ctx, *pool, dir, progress, source);
    return got ? std::string("<ok>") : display(got.error());
  }
};

TEST_F(ModelInstallTest, AlreadyInstalledAsksNothing) {
  stdfs::create_directories(model_dir);
  std::ofstream(model_dir / "model.int8.onnx") << "x";
  std::ofstream(model_dir / "tokens.txt") << "y";
  // Without a digest a download is refused, as the end of Refusals shows. Success here therefore
  // means that the check for an installed model comes first.
  source.sha256.reset();
  EXPECT_EQ(install(model_dir), "<ok>");
  EXPECT_EQ(reports, (std::vector<Report>{{100, "SenseVoiceSmall INT8 模型已就绪"}}));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ModelInstallTest, InstallsWithProgressInOrder) {
  serve_archive(model_entries());
  EXPECT_EQ(install(model_dir), "<ok>");
  EXPECT_EQ(testkit::read_file(model_dir / "model.int8.onnx"), "onnx bytes");
  EXPECT_EQ(testkit::read_file(model_dir / "README.md"), "readme");
  // The files lie directly in the model folder, without the archive's root folder, and neither the
  // archive nor a working folder remains beside it.
  EXPECT_EQ(tree(parent),
            (std::vector<std::string>{"sensevoice", "sensevoice/README.md",
                                      "sensevoice/model.int8.onnx", "sensevoice/tokens.txt"}));
  // At least five: the start, one or more for the download, and the three closing steps.
  ASSERT_GE(reports.size(), 5u);
  EXPECT_EQ(reports.front(), Report(2, "正在下载 SenseVoiceSmall INT8 (~230 MB)…"));
  const std::vector<Report> tail(reports.end() - 3, reports.end());
  EXPECT_EQ(tail, (std::vector<Report>{{90, "正在校验 SHA-256 摘要…"},
                                       {93, "正在解压 SenseVoiceSmall INT8 模型…"},
                                       {100, "SenseVoiceSmall INT8 模型安装完成"}}));
  // The fourth from the end is the last report before the three closing steps. The download runs
  // from 2 to 87 percent, that is 2 + 85 for the full length; the test archive is so small that
  // its size rounds to 0.0 MB.
  const Report& last_download = reports[reports.size() - 4];
  EXPECT_EQ(last_download.first, 87);
  EXPECT_TRUE(last_download.second.starts_with("正在下载模型: 0.0 / 0.0 MB"))
      << last_download.second;
  // Stops short of the closing steps, which are compared above. The percentage must rise strictly,
  // so a repeated value is a failure too.
  for (std::size_t i = 1; i + 3 < reports.size(); ++i)
    EXPECT_GT(reports[i].first, reports[i - 1].first);
}

TEST_F(ModelInstallTest, TrailingSeparatorInstallsBesideItself) {
  serve_archive(model_entries());
  // A path ending in a separator has an empty last component, so its plain parent would be the
  // model folder itself. The install must still work beside the folder and not within it.
  EXPECT_EQ(install(model_dir.string() + "//"), "<ok>");
  EXPECT_TRUE(stdfs::is_regular_file(model_dir / "tokens.txt"));
  EXPECT_EQ(tree(parent).size(), 4u);  // nothing else beside or inside it
}

TEST_F(ModelInstallTest, RemovesWhatAKilledDownloadLeftButNotOneInProgress) {
  stdfs::create_directories(parent);
  const stdfs::path dead = testkit::abandoned_scratch_dir(parent);
  // Makes sure there is a leftover to remove; otherwise the later check would pass without proving
  // anything.
  ASSERT_TRUE(stdfs::exists(dead / "partial"));
  // Held until the end of the test, so this folder still has a living owner while the install
  // clears up.
  auto running = fs::ScratchDir::create(parent);
  ASSERT_TRUE(running);
  serve_archive(model_entries());
  EXPECT_EQ(install(model_dir), "<ok>");
  EXPECT_FALSE(stdfs::exists(dead));
  EXPECT_TRUE(stdfs::is_directory(running->path()));
}

TEST_F(ModelInstallTest, UnknownLengthCountsAgainstTheAssumedSize) {
  // Six megabytes without a length: 2 + 6e6 * 85 / 235e6 = 4; the digest then fails.
  testkit::Reply reply = testkit::Reply::text(200, std::string(6'000'000, 'x'));
  // The body ends when the connection closes, which leaves the client without a total to divide
  // by.
  reply.framing = testkit::Reply::Framing::Close;
  serve(reply, std::string(64, '0'));
  const std::string error = install(model_dir);
  EXPECT_EQ(error, "model download failed: 模型 SHA-256 校验失败: 期望 " + std::string(64, '0') +
                       ", 实际 " + sha256_hex(std::string(6'000'000, 'x')));
  ASSERT_EQ(reports.size(), 4u);
  // One percent is 235e6 / 85, about 2.76 million bytes, so the report for 3 comes at about 2.6 MB
  // of 1048576 bytes each. The assumed total in the same unit is 235e6 / 1048576 = 224.1. After 4
  // comes 90, the digest step, and the mismatch ends the install before 93.
  EXPECT_EQ(reports[1].first, 3);
  EXPECT_TRUE(reports[1].second.starts_with("正在下载模型: 2.")) << reports[1].second;
  EXPECT_TRUE(reports[1].second.ends_with(" / 224.1 MB")) << reports[1].second;
  EXPECT_EQ(reports[2].first, 4);
  EXPECT_EQ(reports[3].first, 90);
  EXPECT_TRUE(tree(parent).empty());  // neither the archive nor the working folder stays
}

TEST_F(ModelInstallTest, ADownloadEndsOnlyWhenNothingArrivesForTheStallLimit) {
  source.stall_limit = std::chrono::milliseconds(600);
  // A head after a third of the limit: the server was never silent for the limit.
  testkit::Reply slow = testkit::Reply::text(200, testkit::tar_bz2(model_entries()));
  slow.delay = std::chrono::milliseconds(200);
  serve(slow);
  EXPECT_EQ(install(model_dir), "<ok>");

  // Without this the model just installed would be found, and the second reply would never be
  // asked for.
  stdfs::remove_all(parent);
  testkit::Reply silent = testkit::Reply::text(200, std::string(1000, 'x'));
  // Ten bytes of a thousand arrive and then nothing, so here the limit does run out, in the middle
  // of the body.
  silent.stall_after = 10;
  serve(silent);
  EXPECT_EQ(install(model_dir), "model download failed: error reading the response body for url (" +
                                    source.url + "): nothing received for 600 ms");
  EXPECT_TRUE(tree(parent).empty());
}

TEST_F(ModelInstallTest, CutBodyReportsUpToItsShare) {
  testkit::Reply reply = testkit::Reply::text(200, std::string(200'000, 'x'));
  reply.cut_after = 100'000;
  serve(reply);
  EXPECT_TRUE(install(model_dir).starts_with("model download failed: ")) << reports.size();
  // Half of the body arrived: 2 + 100000 * 85 / 200000 = 44.5, cut to 44. The total is the
  // announced length, not the number of bytes received.
  EXPECT_EQ(reports.back().first, 44);
  EXPECT_TRUE(tree(parent).empty());
}

TEST_F(ModelInstallTest, Refusals) {
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    bool model_dir_holds_a_file;
    bool model_dir_empty;
    std::string error;
  };
  std::vector<ArchiveEntry> no_tokens = model_entries();
  // Index 2 is `tokens.txt`, after the root folder and the model file.
  no_tokens.erase(no_tokens.begin() + 2);
  // The last case is no refusal: it marks the limit of the one before it, as an existing model
  // folder is accepted if it is empty.
  const Case cases[] = {
      {"no tokens.txt", no_tokens, false, false,
       "model download failed: 解压后缺少 model.int8.onnx 或 tokens.txt"},
      {"model folder holds a file", model_entries(), true, false,
       "model download failed: 模型目录含有其他文件，请选择空目录"},
      {"an empty model folder is replaced", model_entries(), false, true, "<ok>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a model, since an installed one would end the call before any
    // download.
    stdfs::remove_all(parent);
    if (c.model_dir_holds_a_file || c.model_dir_empty) stdfs::create_directories(model_dir);
    if (c.model_dir_holds_a_file) std::ofstream(model_dir / "mine.txt") << "keep";
    serve_archive(c.entries);
    EXPECT_EQ(install(model_dir), c.error);
    if (c.model_dir_holds_a_file) {
      // The user's file must survive, with nothing added beside it.
      EXPECT_EQ(tree(parent), (std::vector<std::string>{"sensevoice", "sensevoice/mine.txt"}));
    }
  }
  // Takes over the path that served the archives, so the next install meets a 404.
  server.route("GET", "/m/" + std::string(kModelArchiveName), testkit::Reply::text(404, "no"));
  stdfs::remove_all(parent);
  EXPECT_EQ(install(model_dir), "model download failed: HTTP 状态异常: 404 Not Found");
  EXPECT_TRUE(tree(parent).empty());
  // No model is present now, so the missing digest is reached and refuses the install, unlike in
  // AlreadyInstalledAsksNothing.
  source.sha256.reset();
  EXPECT_EQ(install(model_dir), "此版本未配置语音模型的 SHA-256 摘要，无法校验下载");
}

TEST_F(ModelInstallTest, HostileArchivesWriteNothingOutsideTheStage) {
  const stdfs::path outside = home.home() / "outside";
  stdfs::create_directories(outside);
  std::ofstream(outside / "secret") << "secret";
  // Lies within the temporary home, so an entry that did escape would be written there, where the
  // checks below look for it.
  const std::string abs_target = (home.home() / "abs-escape").string();
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> extra;
    std::string error;  // "<ok>" or the error
  };
  const std::string link_error = "io error: 压缩包中的链接指向解压目录之外: ";
  // An entry with an absolute name is accepted, but lands outside the archive's root folder and so
  // does not reach the model folder. Links are judged by where they lead: `here` is the stage
  // itself, so `here/..` is already outside. Writing a file or making a hard link through a
  // symlink is refused even when the target stays inside. With `up` the link itself is refused, so
  // the file after it does not matter.
  const Case cases[] = {
      {"absolute names land inside", {ArchiveEntry::file(abs_target, "a")}, "<ok>"},
      {"dot-dot names are skipped",
       {ArchiveEntry::file("../dotdot", "d"), ArchiveEntry::file(kRoot + "/../../../dotdot2", "d")},
       "<ok>"},
      {"a FIFO is skipped", {ArchiveEntry::fifo(kRoot + "/pipe")}, "<ok>"},
      {"symlink upward",
       {ArchiveEntry::symlink(kRoot + "/up", "../../../outside")},
       link_error + kRoot + "/up"},
      {"symlink to an absolute path",
       {ArchiveEntry::symlink("abs", outside.string())},
       link_error + "abs"},
      {"symlinks that chain outward",
       {ArchiveEntry::symlink("here", "."), ArchiveEntry::symlink("there", "here/..")},
       link_error + "there"},
      {"hard link upward",
       {ArchiveEntry::hardlink(kRoot + "/hl", "../../outside/secret")},
       link_error + kRoot + "/hl"},
      {"hard link through a symlink",
       {ArchiveEntry::symlink("sub", kRoot), ArchiveEntry::hardlink("hl", "sub/tokens.txt")},
       link_error + "hl"},
      {"a chain of symlinks leading out",
       {ArchiveEntry::symlink("a", "."), ArchiveEntry::symlink("b", "a/a/a/.."),
        ArchiveEntry::symlink("c", "b")},
       link_error + "b"},
      {"symlinks that loop",
       {ArchiveEntry::symlink("x", "y"), ArchiveEntry::symlink("y", "x")},
       link_error + "x"},
      {"a file written through a symlink",
       {ArchiveEntry::symlink("up", ".."), ArchiveEntry::file("up/escape", "e")},
       link_error + "up"},
      {"a file written through a symlink that stays inside",
       {ArchiveEntry::symlink("sub", kRoot), ArchiveEntry::file("sub/extra", "e")},
       link_error + "sub/extra"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(parent);
    std::vector<ArchiveEntry> entries = model_entries();
    // The extra entries come after the model's own, so a refusal happens with good files already
    // unpacked, and those must go as well.
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    serve_archive(entries);
    EXPECT_EQ(install(model_dir), c.error);
    EXPECT_FALSE(stdfs::exists(abs_target));
    EXPECT_FALSE(stdfs::exists(home.home() / "dotdot"));
    EXPECT_FALSE(stdfs::exists(home.home() / "dotdot2"));
    // Covers both directions: nothing new in the outside folder, and its file not changed through
    // a link.
    EXPECT_EQ(tree(outside), (std::vector<std::string>{"secret"}));
    EXPECT_EQ(testkit::read_file(outside / "secret"), "secret");
    if (c.error == "<ok>") {
      EXPECT_EQ(tree(parent).size(), 4u);  // the model folder and its three files, nothing more
    } else {
      EXPECT_TRUE(tree(parent).empty());
    }
  }
}

}  // namespace
}  // namespace kestrival::asr
