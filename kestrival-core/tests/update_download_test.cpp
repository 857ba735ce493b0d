// The verified firmware download against a loopback server: streamed to a partial file, kept
// only when digest and size match, with every failure's text and what it leaves on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kestrival/base/crypto.hpp"
#include "kestrival/core/update/client.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/file_size_limit.hpp"
#include "kestrival/testkit/file_text.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "update_fixture.hpp"

namespace kestrival::core::update {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::StartsWith;
using testkit::Reply;

// SHA-256 of "abc".
constexpr const char* kAbcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Makes bytes that look random but are the same on each run, so a failure can be repeated. The
// sequence does not depend on the size: a shorter result is the start of a longer one.
std::string firmware_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  // The start value must not be zero, because shifting and xoring zero gives zero again and the
  // file would be nothing but zero bytes.
  std::uint32_t x = 2463534242u;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x);
  }
  return bytes;
}

// Uses the project's own SHA-256. The tests that compare with kAbcDigest check against a fixed
// value instead.
std::string digest_of(const std::string& bytes) {
  return crypto::hex_encode(crypto::sha256(crypto::byte_view(bytes)));
}

// Chunked framing sends no Content-Length, so the client cannot learn the total from the headers
// and has to take it from the artifact.
Reply chunked(std::string body, std::size_t chunk_bytes) {
  Reply reply = Reply::text(200, std::move(body));
  reply.framing = Reply::Framing::Chunked;
  reply.chunk_bytes = chunk_bytes;
  return reply;
}

class DownloadTest : public UpdateServiceTest {
 protected:
  struct Call {
    std::uint64_t written;
    std::uint64_t total;
    // Lets a whole vector of calls be compared in one expectation.
    bool operator==(const Call&) const = default;
  };

  Result<stdfs::path, std::string> download(const FirmwareArtifact& artifact,
                                            UpdateTimings timings = {}) {
    // Cleared first so that calls_ describes the latest download alone, which matters in the tests
    // that loop over rows. The tests with threads call download_verified directly and leave calls_
    // untouched.
    calls_.clear();
    return client(timings).download_verified(ctx_, artifact, destination_,
                                             [this](std::uint64_t written, std::uint64_t total) {
                                               calls_.push_back({written, total});
                                             });
  }

  // Size and digest are derived from the bytes, so the artifact is valid as it comes; a test that
  // wants a mismatch changes a field afterwards.
  FirmwareArtifact artifact_for(const std::string& bytes, std::string path = "/fw/mouse.bin") {
    return {"mouse.bin", bytes.size(), digest_of(bytes), server_.url(path)};
  }

  // A download of `bytes` into destination_ that the server holds after its first 1000 body
  // bytes, until release_stalled(); it has begun writing when this returns.
  struct HeldDownload {
    // Starts as a failure, so a thread that never stored a result cannot pass for a success. Read
    // it only after joining the thread.
    Result<stdfs::path, std::string> result = fail(std::string("not run"));
    // Atomic because the download's thread sets it while the test's thread polls it.
    std::atomic<bool> started{false};
    std::thread thread;
  };
  // The thread keeps a reference to held, so the caller must call release_stalled() and join
  // before held goes out of scope. Destroying a std::thread that is still joinable ends the
  // process.
  void start_held_download(const std::string& bytes, HeldDownload& held) {
    Reply stalled = Reply::text(200, bytes);
    stalled.stall_after = 1000;
    // A route and not a queued reply, so that a second download running beside this one gets its
    // own answer by path.
    server_.route("GET", "/fw/mouse.bin", stalled);
    held.thread = std::thread([this, &held, artifact = artifact_for(bytes)] {
      held.result = client().download_verified(
          ctx_, artifact, destination_, [&](std::uint64_t, std::uint64_t) { held.started = true; });
    });
    // A failed ASSERT in a helper leaves the helper only. Callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(testkit::eventually([&] { return held.started.load(); }));
  }

  // Must stay above the two paths, whose initialisers use it: members are initialised in the order
  // of declaration.
  testkit::TempDir dir_;
  // Neither folder exists at the start, so a successful download also shows that the missing
  // parents are created.
  stdfs::path destination_ = dir_ / "updates" / "nested" / "mouse_fw-1.3.0.bin";
  stdfs::path partial_ = dir_ / "updates" / "nested" / "mouse_fw-1.3.0.bin.partial";
  std::vector<Call> calls_;
};

TEST_F(DownloadTest, StreamsChunksToTheFileAndKeepsItWhenDigestAndSizeMatch) {
  // In chunks of 16384 bytes this takes seven: six full ones make 98304 and the last brings the
  // remaining 1696.
  const std::string bytes = firmware_bytes(100'000);
  server_.route("GET", "/fw/mouse.bin", chunked(bytes, 16'384));
  // The query must reach the server unchanged. Decoding %2B or encoding the tilde would alter the
  // address that was handed out.
  FirmwareArtifact artifact = artifact_for(bytes, "/fw/mouse.bin?sig=a%2Bb~c");
  // Blanks around the digest and upper-case letters must not count as a mismatch.
  artifact.sha256 = "  " + digest_of(bytes) + "\n";
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (auto& c : artifact.sha256)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const auto got = download(artifact);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, destination_);
  EXPECT_EQ(testkit::read_file(destination_), bytes);
  EXPECT_FALSE(stdfs::exists(partial_));

  // Without a Content-Length the total is the artifact's size.
  ASSERT_GE(calls_.size(), 2u);
  // The reported count is a running total, so it must grow from call to call while the total stays
  // fixed.
  for (std::size_t i = 0; i < calls_.size(); ++i) {
    EXPECT_EQ(calls_[i].total, bytes.size());
    if (i > 0) {
      EXPECT_GT(calls_[i].written, calls_[i - 1].written);
    }
  }
  EXPECT_EQ(calls_.back(), (Call{bytes.size(), bytes.size()}));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/fw/mouse.bin?sig=a%2Bb~c");
  EXPECT_EQ(requests[0].header("User-Agent"), "kestrival-client/0.1.0");
}

TEST_F(DownloadTest, TotalIsTheContentLengthElseTheSizeAndNeverZero) {
  const std::string bytes = "abc";
  struct Case {
    const char* name;
    Reply reply;
    std::uint64_t size;
    std::uint64_t total;
  };
  // The row with size 0 and a Content-Length of 3 also shows that a size of 0 is not held against
  // the three bytes received. In the last row neither source gives a total, and 1 stands in so
  // that a caller can divide by it.
  const Case cases[] = {
      {"Content-Length wins over the size", Reply::text(200, bytes), 0, 3},
      {"no Content-Length: the size", chunked(bytes, 0), 3, 3},
      {"no Content-Length and size 0: 1", chunked(bytes, 0), 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.enqueue(c.reply);
    FirmwareArtifact artifact = artifact_for(bytes);
    artifact.size = c.size;
    const auto got = download(artifact);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(calls_, (std::vector<Call>{{3, c.total}}));
  }
}

TEST_F(DownloadTest, FailuresGiveTheirTextAndLeaveOnlyWhatMayBeResumedLater) {
  const std::string closed = testkit::unused_loopback_url("/fw.bin");
  struct Case {
    const char* name;
    std::optional<Reply> reply;
    FirmwareArtifact artifact;
    std::string text;  // the whole text, or its start when `prefix`
    bool prefix;
    // True for transfers that broke off midway. A complete file that fails verification is
    // discarded, and a refused request leaves none.
    bool partial_stays;
    UpdateTimings limit{};  // shortened only where the row waits for it to pass
  };
  const std::string url = server_.url("/fw.bin");
  const auto stalled = [] {
    Reply reply = Reply::text(200, "abcdef");
    reply.stall_after = 2;
    return reply;
  }();
  Reply cut = Reply::text(200, "abcdef");
  cut.cut_after = 2;
  // The expected digest is quoted as it was given, so " 00FF " keeps its blanks in the text
  // although comparing ignores them. An empty digest is a mismatch and does not switch the check
  // off. The size row has the right digest and so fails on its size alone. In the rows that break
  // off, the digest plays no part, as the body never completes.
  const Case cases[] = {
      {"404",
       Reply::text(404, "gone"),
       {"f", 3, kAbcDigest, url},
       "下载固件失败: HTTP 404",
       false,
       false},
      {"500 with its body cut",
       [] {
         Reply r = Reply::text(500, "oops");
         r.cut_after = 1;
         return r;
       }(),
       {"f", 3, kAbcDigest, url},
       "下载固件失败: HTTP 500",
       false,
       false},
      {"digest mismatch",
       Reply::text(200, "abc"),
       {"f", 3, " 00FF ", url},
       std::string("固件校验失败：期望 SHA-256  00FF ，实际 ") + kAbcDigest + "，已丢弃文件",
       false,
       false},
      {"no expected digest",
       Reply::text(200, "abc"),
       {"f", 3, "", url},
       std::string("固件校验失败：期望 SHA-256 ，实际 ") + kAbcDigest + "，已丢弃文件",
       false,
       false},
      {"size mismatch",
       Reply::text(200, "abc"),
       {"f", 4, kAbcDigest, url},
       "固件大小不符：期望 4 B，实际 3 B，已丢弃文件",
       false,
       false},
      {"body cut",
       cut,
       {"f", 6, kAbcDigest, url},
       "下载中断: error reading the response body",
       true,
       true},
      {"body still arriving at the limit",
       stalled,
       {"f", 6, kAbcDigest, url},
       "下载中断: error reading the response body",
       true,
       true,
       UpdateTimings{300ms}},
      {"nothing listening",
       std::nullopt,
       {"f", 3, kAbcDigest, closed},
       "下载固件失败: error connecting",
       true,
       false},
      {"ftp URL",
       std::nullopt,
       {"f", 3, kAbcDigest, "ftp://127.0.0.1/fw.bin"},
       "下载固件失败: refused url",
       true,
       false},
      {"redirect to a local file",
       Reply::redirect(302, "file:///etc/passwd"),
       {"f", 3, kAbcDigest, url},
       "下载固件失败: refused url",
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reply) server_.enqueue(*c.reply);
    const auto got = download(c.artifact, c.limit);
    ASSERT_FALSE(got);
    if (c.prefix) {
      EXPECT_THAT(got.error(), StartsWith(c.text));
    } else {
      EXPECT_EQ(got.error(), c.text);
    }
    EXPECT_EQ(stdfs::exists(partial_), c.partial_stays);
    EXPECT_FALSE(stdfs::exists(destination_));
    // Clears what this row may have left, so that the next row's check sees its own result.
    // Removing a missing file is not an error.
    stdfs::remove(partial_);
  }
}

// Both downloads would write the same partial file, so running them together could mix their
// bytes.
TEST_F(DownloadTest, TwoDownloadsToOneDestinationTakeTurns) {
  const std::string bytes = firmware_bytes(64 * 1024);
  Reply stalled = Reply::text(200, bytes);
  stalled.stall_after = 1000;
  server_.enqueue(stalled);
  // Queued replies go out in the order of the requests: the first download gets the stalled one,
  // the second the complete one.
  server_.enqueue(Reply::text(200, bytes));
  const FirmwareArtifact artifact = artifact_for(bytes);
  // Two separate clients show that the turns belong to the destination and not to one client
  // object.
  const UpdateClient first_client = client();
  const UpdateClient second_client = client();
  Result<stdfs::path, std::string> first = fail(std::string("not run"));
  Result<stdfs::path, std::string> second = fail(std::string("not run"));
  std::thread first_call(
      [&] { first = first_client.download_verified(ctx_, artifact, destination_, {}); });
  // The partial file's existence shows that the first call has its turn. Starting the second
  // earlier would leave open which one goes first.
  ASSERT_TRUE(testkit::eventually([&] { return stdfs::exists(partial_); }));
  // The second call names the same file another way; it must wait for the first to end.
  // Its own clock counts its waits: the wait for its turn is the only one before it asks.
  sync::ManualClock second_clock;
  const sync::Context second_ctx(second_clock);
  // The extra "." makes the path text different while it still names the same file, so comparing
  // the paths as given would miss the clash.
  const stdfs::path other_name = dir_ / "updates" / "." / "nested" / destination_.filename();
  std::thread second_call(
      [&] { second = second_client.download_verified(second_ctx, artifact, other_name, {}); });
  // Waits until the second call is really blocked. Checking the request count earlier would prove
  // nothing, as the thread might not have run yet.
  ASSERT_TRUE(second_clock.wait_for_waiters(1));
  EXPECT_EQ(server_.requests().size(), 1u) << "the second asked while the first held the file";
  server_.release_stalled();
  // The results are plain variables written by the threads, so they may be read only after both
  // joins.
  first_call.join();
  second_call.join();
  EXPECT_TRUE(first) << first.error();
  EXPECT_TRUE(second) << second.error();
  EXPECT_EQ(testkit::read_file(destination_), bytes);
  EXPECT_FALSE(stdfs::exists(partial_));
}

TEST_F(DownloadTest, DestinationsThatDifferOnlyInExtensionKeepTheirOwnBytes) {
  const std::string bin = firmware_bytes(64 * 1024);
  // Dropping seven bytes shifts the sequence. Without it this would be the start of bin, and
  // mixed-up files would be harder to notice.
  const std::string hex = firmware_bytes(32 * 1024).substr(7);
  server_.route("GET", "/fw/mouse.hex", Reply::text(200, hex));
  HeldDownload first;
  ASSERT_NO_FATAL_FAILURE(start_held_download(bin, first));
  // While the first is held mid-body, a second download ends beside it.
  const stdfs::path other = stdfs::path(destination_).replace_extension("hex");
  // The destinations are mouse_fw-1.3.0.bin and mouse_fw-1.3.0.hex. If the partial name replaced
  // the extension instead of being added to it, both would write mouse_fw-1.3.0.partial.
  const auto second =
      client().download_verified(ctx_, artifact_for(hex, "/fw/mouse.hex"), other, {});
  // Released and joined before the first ASSERT, since leaving the test with the thread still
  // joinable would end the process.
  server_.release_stalled();
  first.thread.join();
  ASSERT_TRUE(first.result) << first.result.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(testkit::read_file(destination_), bin);
  EXPECT_EQ(testkit::read_file(other), hex);
  EXPECT_FALSE(stdfs::exists(partial_));
}

TEST_F(DownloadTest, ADestinationNamedLikeAPartialFileIsRefusedBeforeAnythingIsTouched) {
  const std::string bin = firmware_bytes(64 * 1024);
  // The route is there so that the refusal cannot come from a missing reply.
  server_.route("GET", "/fw/other.bin", Reply::text(200, "other bytes"));
  HeldDownload first;
  ASSERT_NO_FATAL_FAILURE(start_held_download(bin, first));
  // The first download's partial file is the second's destination.
  const auto second =
      client().download_verified(ctx_, artifact_for("other bytes", "/fw/other.bin"), partial_, {});
  server_.release_stalled();
  first.thread.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(
      second.error(),
      "保存固件失败: 文件名 mouse_fw-1.3.0.bin.partial 以 .partial 结尾，与下载中的临时文件同名");
  // The first download must finish with its own bytes, which shows that the refused call neither
  // deleted nor overwrote the file being written.
  ASSERT_TRUE(first.result) << first.result.error();
  EXPECT_EQ(testkit::read_file(destination_), bin);
  EXPECT_FALSE(stdfs::exists(partial_));
}

TEST_F(DownloadTest, APartialFileLeftByAnEarlierRunIsDeletedFirst) {
  stdfs::create_directories(partial_.parent_path());
  testkit::write_file(partial_, "stale bytes of a cut download");
  // A 404 writes no file, so if the partial one is gone afterwards, it was the old one that was
  // deleted.
  server_.enqueue(Reply::text(404, "gone"));
  ASSERT_FALSE(download(artifact_for("abc", "/fw.bin")));
  EXPECT_FALSE(stdfs::exists(partial_));

  testkit::write_file(partial_, "stale bytes of a cut download");
  // An existing destination is no obstacle: the verified file takes its place.
  testkit::write_file(destination_, "the previous release");
  server_.enqueue(Reply::text(200, "abc"));
  const auto got = download(artifact_for("abc", "/fw.bin"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(testkit::read_file(destination_), "abc");
  EXPECT_FALSE(stdfs::exists(partial_));
}

TEST_F(DownloadTest, FileSystemFailuresGiveTheirStepsText) {
  // The destination's folder cannot be made: a file stands where it belongs.
  testkit::write_file(dir_ / "updates", "not a folder");
  auto got = download(artifact_for("abc", "/fw.bin"));
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error(), StartsWith("创建下载目录失败: "));
  // The folder is made before the request, so a local failure costs no transfer.
  EXPECT_TRUE(server_.requests().empty());
  stdfs::remove(dir_ / "updates");

  // The partial file cannot be made: a folder with content holds its name.
  stdfs::create_directories(partial_ / "keep");
  server_.enqueue(Reply::text(200, "abc"));
  got = download(artifact_for("abc", "/fw.bin"));
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error(), StartsWith("创建临时文件失败: "));
  EXPECT_FALSE(stdfs::exists(destination_));
  // Needs remove_all because the folder has content, which remove would refuse.
  stdfs::remove_all(partial_);

  // The verified file cannot take the destination's name: a folder with content holds it.
  stdfs::create_directories(destination_ / "keep");
  server_.enqueue(Reply::text(200, "abc"));
  got = download(artifact_for("abc", "/fw.bin"));
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error(), StartsWith("保存固件失败: "));
  // The bytes were verified, yet they are not left under the partial name when the last step
  // fails.
  EXPECT_FALSE(stdfs::exists(partial_));
  EXPECT_TRUE(stdfs::is_directory(destination_ / "keep"));
}

TEST_F(DownloadTest, AWriteThatFailsKeepsWhatWasWrittenForTheNextRunToDelete) {
  const std::string bytes = firmware_bytes(64 << 10);
  server_.enqueue(chunked(bytes, 16 << 10));
  // The lambda bounds the life of the limit: it is lifted before the checks below run.
  const auto got = [&] {
    const testkit::FileSizeLimit limit(1 << 10);
    return download(artifact_for(bytes, "/fw.bin"));
  }();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "写入固件失败: File too large (os error 27)");
  // The first 1024 bytes of a 16384-byte chunk fit under the limit, so the file ends in the middle
  // of that chunk.
  EXPECT_EQ(testkit::read_file(partial_), bytes.substr(0, 1 << 10));
  EXPECT_FALSE(stdfs::exists(destination_));
  for (const Call& call : calls_)  // only chunks written whole are counted
    EXPECT_LE(call.written, 1u << 10);
}

}  // namespace
}  // namespace kestrival::core::update
