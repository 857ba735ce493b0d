/*
 * Runs update checks and installs end to end against a local HTTP server behind a TLS front, with
 * keys and signatures made by running the minisign program, which must therefore be installed. The
 * certificate authorities and key pairs are made once for the suite; each test gets its own folder
 * with an old program and a new package. A typical test publishes a manifest and package with
 * offer(), calls the check or the install, then looks at the error text, the requests served, the
 * progress events and the program's folder.
 */
#include "kestrival/shell/updater.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "kestrival/base/fs.hpp"
#include "kestrival/base/process.hpp"
#include "kestrival/base/scratch_dir.hpp"
#include "kestrival/base/sync/clock.hpp"
#include "kestrival/testkit/env.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/file_text.hpp"
#include "kestrival/testkit/http_server.hpp"
#include "kestrival/testkit/tls.hpp"

namespace kestrival::shell::updater {
namespace {

namespace stdfs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;

// The path the client asks for, without its query. It fixes the running version at 0.1.0, which
// every "newer" or "older" case here is measured against, and the platform at Linux on x86_64.
constexpr const char* kManifestPath = "/v1/app/update/linux/x86_64/0.1.0";

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as empty text, so a
// comparison fails instead of the read.
std::string read_text(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The first argument is the program, so the list must not be empty. A failed ASSERT leaves only
// this function: the caller goes on, with the test already marked as failed.
void run(std::vector<std::string> args) {
  process::Command command(args.front());
  args.erase(args.begin());
  command.args(std::move(args));
  sync::Context ctx(sync::system_clock());
  auto out = command.output(ctx.child(std::chrono::seconds(60)), 1 << 16);
  ASSERT_TRUE(out && out->status.success()) << (out ? out->stderr_bytes : "not started");
}

// A minisign key pair made by the minisign program, without a password.
struct SigningKey {
  stdfs::path public_file, secret_file;

  static SigningKey create(const stdfs::path& folder, std::string_view name) {
    SigningKey key{folder / (std::string(name) + ".pub"), folder / (std::string(name) + ".key")};
    run({"minisign", "-G", "-W", "-p", key.public_file.string(), "-s", key.secret_file.string()});
    return key;
  }
  std::string public_text() const { return read_text(public_file); }

  // The signature file's text for `file`, with `trusted_comment` when given.
  std::string sign(const stdfs::path& file, std::optional<std::string> trusted_comment,
                   bool legacy = false) const {
    // The signature is written beside the file, and signing the same file again replaces it. That
    // is why the text is returned and not the path.
    const auto out = file.string() + ".minisig";
    std::vector<std::string> args = {"minisign", "-S",          "-s", secret_file.string(),
                                     "-m",       file.string(), "-x", out};
    // Without -t minisign writes a trusted comment of its own, which names no version; the "no
    // version signed" case depends on that.
    if (trusted_comment) args.insert(args.end(), {"-t", *trusted_comment});
    // A legacy signature covers the file itself instead of its hash, which the updater refuses as
    // not prehashed.
    if (legacy) args.push_back("-l");
    run(args);
    return read_text(out);
  }
};

// Takes any JSON value, so that a test can also put a number or null where the key text belongs.
json::Value section_with(json::Value pubkey) {
  json::Value section = json::Value::object();
  section.add("pubkey", std::move(pubkey));
  return section;
}

class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder has to exist before the rest can be filled in, since the authorities and keys are
    // written inside it. The tests only read what is shared.
    shared_ =
        new Shared{fs::ScratchDir::create(stdfs::temp_directory_path()).value(), {}, {}, {}, {}};
    const auto& dir = shared_->dir.path();
    stdfs::create_directories(dir / "ca");
    stdfs::create_directories(dir / "other-ca");
    shared_->ca = testkit::TestCertificateAuthority::create(dir / "ca");
    shared_->other_ca = testkit::TestCertificateAuthority::create(dir / "other-ca");
    shared_->key = SigningKey::create(dir, "release");
    shared_->other_key = SigningKey::create(dir, "other");
  }
  static void TearDownTestSuite() { delete shared_; }

  UpdaterTest() {
    // Keeps a proxy set in the environment from taking the requests meant for the local server;
    // both spellings are in use.
    env_.set("no_proxy", "*").set("NO_PROXY", "*");
    install_dir_ = stdfs::path(work_.path()) / "app";
    stdfs::create_directories(install_dir_);
    program_ = install_dir_ / "kestrival-client";
    testkit::write_file(program_, "old program");
    // Set explicitly because the mode of a newly written file depends on the umask. The install
    // test expects the same 0755 on the new program.
    stdfs::permissions(program_, stdfs::perms(0755));
    options_.ca_file = shared_->ca.ca_cert;
    options_.install_path = program_;
    // Makes 568,890 bytes: 20,000 lines of 24 fixed bytes each, plus 88,890 digits.
    for (int i = 0; i < 20000; ++i)
      package_ += "new program 0.2.0 line " + std::to_string(i) + "\n";
    package_file_ = work_.path() / "package";
    // minisign signs files, so the package is also written out; the server sends the same bytes
    // from package_.
    testkit::write_file(package_file_, package_);
  }

  // The address is the TLS front's, not the plain server's. The space in the install id shows how
  // the query is encoded: it arrives as "abc+def".
  UpdateSettings settings() const { return {front_.url(""), "stable", "abc def"}; }
  json::Value section() const { return section_with(shared_->key.public_text()); }

  // Serves an offer of `version` whose package is package_ at `package_path`.
  void offer(std::string version, const std::string& signature, std::string extra = "",
             std::string package_url = "") {
    if (package_url.empty()) package_url = front_.url("/package");
    json::Value manifest = json::Value::object();
    manifest.add("version", std::move(version));
    manifest.add("url", package_url);
    manifest.add("signature", signature);
    std::string body = json::to_text(manifest);
    // Puts the extra fields just before the closing brace, the last character of the body. `extra`
    // therefore holds bare members with no comma in front, such as "notes":null.
    if (!extra.empty()) body.insert(body.size() - 1, "," + extra);
    server_.route("GET", kManifestPath, testkit::Reply::text(200, body));
    testkit::Reply package = testkit::Reply::text(200, package_);
    server_.route("GET", "/package", package);
  }

  // The signed version must equal the offered one, so this signature fits only an offer of 0.2.0.
  std::string good_signature() const {
    return shared_->key.sign(package_file_, "timestamp:1\tfile:kestrival-client\tversion:0.2.0");
  }

  Result<void, std::string> install() {
    return install_app_update(
        ctx_, settings(), &section_value_, [&](const Progress& p) { events_.push_back(p); },
        [&] { restarted_at_.push_back(events_.size()); }, options_);
  }

  // Only the program itself is in its folder: no staged file is left behind.
  void expect_only_program(std::string_view contents) {
    EXPECT_EQ(read_text(program_), contents);
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(install_dir_)) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_THAT(names, testing::ElementsAre("kestrival-client"));
  }

  // `dir` comes first and so is destroyed last, after the members whose files lie in it.
  struct Shared {
    fs::ScratchDir dir;
    testkit::TestCertificateAuthority ca, other_ca;
    SigningKey key, other_key;
  };
  static inline Shared* shared_ = nullptr;

  testkit::ScopedEnv env_;
  fs::ScratchDir work_ = fs::ScratchDir::create(stdfs::temp_directory_path()).value();
  testkit::HttpServer server_;
  // Needs the server's port, so server_ must stay declared above it.
  testkit::TlsFront front_{shared_->ca, server_.port()};
  sync::Context ctx_{sync::system_clock()};
  MechanismOptions options_;
  stdfs::path install_dir_, program_, package_file_;
  std::string package_;
  // Built from shared_, so the suite's set-up must have run before a fixture is made.
  json::Value section_value_ = section();
  std::vector<Progress> events_;
  std::vector<std::size_t> restarted_at_;
};

TEST_F(UpdaterTest, NoPublicKeyRefusesBeforeAnyRequest) {
  // No section, no key, a key that is not a string, null and a blank string all count as "not
  // configured" and give the same message.
  std::vector<std::optional<json::Value>> sections = {
      std::nullopt,
      json::Value::object(),
      section_with(json::Value(42)),
      section_with(json::Value()),
      section_with(std::string(" \t ")),
  };
  // Added only while the shipped key is empty; a section with a key would get past the refusal
  // tested here.
  if (shipped_updater_section().find("pubkey")->get_string()->empty()) {
    sections.push_back(shipped_updater_section());
  }
  for (const auto& section : sections) {
    const json::Value* s = section ? &*section : nullptr;
    EXPECT_EQ(check_app_update(ctx_, settings(), s, options_).error(),
              "此客户端构建尚未配置更新验签公钥");
    EXPECT_EQ(install_app_update(
                  ctx_, settings(), s, [](auto&) {}, [] {}, options_)
                  .error(),
              "此客户端构建尚未配置更新验签公钥");
  }
  EXPECT_TRUE(server_.requests().empty());
  // A connection that broke off during its handshake would not show among the requests, so those
  // are counted too.
  EXPECT_EQ(front_.failed_handshakes(), 0u);
}

TEST_F(UpdaterTest, UnconfiguredServiceRefusesBeforeAnyRequest) {
  // The example.com address counts as not configured, with or without a path, just as blank text
  // does.
  for (const char* base :
       {"", "   ", "https://update.example.com", "https://update.example.com/x"}) {
    SCOPED_TRACE(base);
    UpdateSettings s = settings();
    s.cloud_base_url = base;
    EXPECT_EQ(check_app_update(ctx_, s, &section_value_, options_).error(),
              "尚未配置更新服务地址：请在设置中填写云服务地址后再检查更新");
    EXPECT_EQ(install_app_update(
                  ctx_, s, &section_value_, [](auto&) {}, [] {}, options_)
                  .error(),
              "尚未配置更新服务地址：请在设置中填写云服务地址后再检查更新");
  }
  // Every trailing slash goes, but spaces are kept: the second address ends in a space, not a
  // slash, so it comes back unchanged.
  EXPECT_EQ(resolve_cloud_base("https://h.test///").value(), "https://h.test");
  EXPECT_EQ(resolve_cloud_base(" https://h.test/ ").value(), " https://h.test/ ");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdaterTest, BuildChecksTheEndpointAndTheKeyInOrder) {
  struct Case {
    std::string base;
    json::Value section;
    std::string expected_prefix;
  };
  // The order shows in the pairs: a bad host is reported even when the key is missing too, and
  // plain http is refused before the key is read. An ftp address fails at a step of its own, with
  // another message.
  const Case cases[] = {
      {"https://bad host", section(), "更新服务地址无效: "},
      {"https://bad host", json::Value::object(), "更新服务地址无效: "},
      {"ftp://127.0.0.1", section(), "配置更新源失败: "},
      {"http://127.0.0.1", section(),
       "初始化更新器失败（是否尚未配置签名公钥？）: the update endpoint must use https"},
      {"https://127.0.0.1", section_with(std::string("RWQ not a key")),
       "初始化更新器失败（是否尚未配置签名公钥？）: the public key is not a minisign"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto built = Updater::build(c.base, &c.section, settings(), options_);
    ASSERT_FALSE(built);
    EXPECT_THAT(built.error(), StartsWith(c.expected_prefix));
  }
  // Trailing slashes of the base make no difference; placeholders filled, query form-encoded.
  auto plain = Updater::build(*resolve_cloud_base("https://h.test"), &section_value_, settings());
  auto slashed =
      Updater::build(*resolve_cloud_base("https://h.test//"), &section_value_, settings());
  EXPECT_EQ(plain->endpoint(), slashed->endpoint());
  EXPECT_EQ(plain->endpoint(),
            "https://h.test/v1/app/update/linux/x86_64/0.1.0?channel=stable&install_id=abc+def");
}

TEST_F(UpdaterTest, CheckOffersOnlyNewerVersions) {
  struct Case {
    const char* name;
    std::optional<testkit::Reply> reply;  // none: offer() with `version`
    std::string version;
    std::string extra;
    std::optional<AppUpdateInfo> expected;
  };
  // The notes case has 4092 + 6 = 4098 bytes, over the limit of 4096. The "…" takes 3 bytes and
  // leaves 4093, which would split "修" after its first byte, so 4092 are kept.
  const Case cases[] = {
      {"no update", testkit::Reply::text(204, ""), "", "", std::nullopt},
      {"same version", std::nullopt, "0.1.0", "", std::nullopt},
      {"downgrade", std::nullopt, "0.0.9", "", std::nullopt},
      {"pre-release of the current", std::nullopt, "0.1.0-beta.2", "", std::nullopt},
      {"newer, bare", std::nullopt, "0.2.0", "", AppUpdateInfo{"0.2.0", "", std::nullopt}},
      {"newer, null notes and date", std::nullopt, "v0.1.1", R"("notes":null,"pub_date":null)",
       AppUpdateInfo{"0.1.1", "", std::nullopt}},
      {"newer, notes and date", std::nullopt, "1.0.0-rc.1",
       R"("notes":"修复","pub_date":"2025-03-02T08:05:00Z")",
       AppUpdateInfo{"1.0.0-rc.1", "修复", "2025-03-02 8:05:00.0 +00:00:00"}},
      // Cut as a log entry is: the cut falls inside "修", so it goes back to its first byte.
      {"newer, notes longer than a log entry", std::nullopt, "0.2.0",
       R"("notes":")" + std::string(4092, 'n') + R"(修复")",
       AppUpdateInfo{"0.2.0", std::string(4092, 'n') + "…", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reply) {
      server_.route("GET", kManifestPath, *c.reply);
    } else {
      // "sig" is no real signature, yet the check must succeed: signatures are looked at only when
      // installing.
      offer(c.version, "sig", c.extra);
    }
    auto checked = check_app_update(ctx_, settings(), &section_value_, options_);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(*checked, c.expected);
    // Having nothing newer is a normal, empty answer to a check but an error for an install.
    if (!c.expected) {
      EXPECT_EQ(install_app_update(
                    ctx_, settings(), &section_value_, [](auto&) {}, [] {}, options_)
                    .error(),
                "当前已是最新版本");
    }
  }
  const auto requests = server_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].target, std::string(kManifestPath) + "?channel=stable&install_id=abc+def");
  // Neither the checks nor the installs that found nothing newer may download the package.
  for (const auto& r : requests)
    EXPECT_NE(r.path(), "/package");
}

TEST_F(UpdaterTest, CheckFailuresCarryTheMechanismsReason) {
  // Overlong values are cut inside the message: 5000 characters become 4093 plus the 3 bytes of
  // "…", 4096 in all. Only the start is compared, since the text after it is not fixed here.
  const std::pair<testkit::Reply, std::string> cases[] = {
      {testkit::Reply::text(500, "down"), "检查客户端更新失败: "},
      {testkit::Reply::text(200, "not json"), "检查客户端更新失败: the update manifest is not"},
      {testkit::Reply::text(200, R"({"version":"two","url":"u","signature":"s"})"),
       "检查客户端更新失败: `two` is not a semantic version"},
      {testkit::Reply::text(200, R"({"version":"0.2.0","signature":"s"})"),
       "检查客户端更新失败: the update manifest has no valid `url`"},
      {testkit::Reply::text(200,
                            R"({"version":"0.2.0","url":"u","signature":"s","pub_date":"soon"})"),
       "检查客户端更新失败: `soon` is not an RFC 3339 date"},
      {testkit::Reply::text(
           200, R"({"version":")" + std::string(5000, 'x') + R"(","url":"u","signature":"s"})"),
       "检查客户端更新失败: `" + std::string(4093, 'x') + "…` is not a semantic version"},
      {testkit::Reply::text(200, R"({"version":"0.2.0","url":"u","signature":"s","pub_date":")" +
                                     std::string(5000, '9') + R"("})"),
       "检查客户端更新失败: `" + std::string(4093, '9') + "…` is not an RFC 3339 date"},
  };
  for (const auto& [reply, prefix] : cases) {
    server_.route("GET", kManifestPath, reply);
    auto checked = check_app_update(ctx_, settings(), &section_value_, options_);
    ASSERT_FALSE(checked);
    EXPECT_THAT(checked.error(), StartsWith(prefix));
  }
}

TEST_F(UpdaterTest, GoodSignatureInstallsAtomicallyThenRestarts) {
  offer("0.2.0", good_signature());
  auto installed = install();
  ASSERT_TRUE(installed) << installed.error();
  expect_only_program(package_);
  EXPECT_EQ(stdfs::status(program_).permissions(), stdfs::perms(0755));

  // There must be at least one download event before the final one, and back() below needs a list
  // that is not empty.
  ASSERT_GE(events_.size(), 2u);
  std::uint64_t downloaded = 0;
  for (std::size_t i = 0; i + 1 < events_.size(); ++i) {
    EXPECT_EQ(events_[i].phase, Progress::Phase::Downloading);
    EXPECT_EQ(events_[i].total, package_.size());
    // Each event carries the bytes that came since the last one, not a running total, so their sum
    // must be the package's size.
    downloaded += events_[i].chunk;
  }
  EXPECT_EQ(downloaded, package_.size());
  EXPECT_EQ(events_.back(), (Progress{Progress::Phase::Installing, 0, std::nullopt}));
  // The JSON of this phase leaves out `chunk` and `total` altogether.
  EXPECT_EQ(json::to_text(events_.back()), R"({"phase":"installing"})");
  // The restart comes once, after the "installing" event.
  EXPECT_THAT(restarted_at_, testing::ElementsAre(events_.size()));
}

TEST_F(UpdaterTest, DownloadWithoutLengthReportsNoTotal) {
  offer("0.2.0", good_signature());
  testkit::Reply chunked = testkit::Reply::text(200, package_);
  // A chunked reply carries no Content-Length, so the client cannot know the total beforehand. At
  // 50,000 bytes a chunk the package takes 12 of them, the last with 18,890.
  chunked.framing = testkit::Reply::Framing::Chunked;
  chunked.chunk_bytes = 50000;
  server_.route("GET", "/package", chunked);
  ASSERT_TRUE(install());
  ASSERT_GE(events_.size(), 2u);
  for (std::size_t i = 0; i + 1 < events_.size(); ++i) {
    EXPECT_EQ(events_[i].total, std::nullopt);
    // An unknown total is written as null, not left out.
    EXPECT_EQ(json::to_text(events_[i]), R"({"phase":"downloading","chunk":)" +
                                             std::to_string(events_[i].chunk) +
                                             R"(,"total":null})");
  }
  expect_only_program(package_);
}

TEST_F(UpdaterTest, RefusedPackagesLeaveTheProgramAlone) {
  const auto other_file = work_.path() / "other";
  testkit::write_file(other_file, "another program");
  const auto& key = shared_->key;
  struct Case {
    std::string name;
    std::string version;
    std::string signature;
    std::string expected;
    std::function<void()> arrange = nullptr;
  };
  // The comment is edited inside a good signature, 13 characters for 13, and the case then offers
  // 0.3.0 to match. The version comparison alone would accept it; only the signature over the
  // trusted comment gives the change away.
  std::string tampered = good_signature();
  tampered.replace(tampered.find("version:0.2.0"), 13, "version:0.3.0");
  // Each case is wrong in one way, so the message shows which check refused it. The one signed for
  // 0.1.5 has a valid signature over this very package: it keeps a signature made for one version
  // from serving an offer of another.
  const std::vector<Case> cases = {
      {"signature of another file", "0.2.0", key.sign(other_file, "version:0.2.0"),
       "the update signature does not match the package"},
      {"another key", "0.2.0", shared_->other_key.sign(package_file_, "version:0.2.0"),
       "the update was signed with key"},
      {"signed for another version", "0.2.0", key.sign(package_file_, "version:0.1.5"),
       "the update signature is for version 0.1.5, not for the offered 0.2.0"},
      {"no version signed", "0.2.0", key.sign(package_file_, std::nullopt),
       "the update signature does not state the version it was signed for"},
      {"trusted comment changed", "0.3.0", tampered,
       "the trusted comment of the update signature does not verify"},
      {"legacy signature", "0.2.0", key.sign(package_file_, "version:0.2.0", true),
       "the update signature is not prehashed"},
      {"not a signature", "0.2.0", "RWQ", "the update signature is not a minisign signature"},
      {"package missing", "0.2.0", good_signature(), "HTTP status 404",
       [this] { server_.route("GET", "/package", testkit::Reply::text(404, "")); }},
      {"package too large", "0.2.0", good_signature(), "the update package is larger than 1000",
       [this] { options_.max_package_bytes = 1000; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case lowers the limit; setting it back on every round keeps the cases independent
    // of their order.
    options_.max_package_bytes = MechanismOptions{}.max_package_bytes;
    offer(c.version, c.signature);
    // Must follow offer(), which sets the /package route itself and would undo the 404.
    if (c.arrange) c.arrange();
    events_.clear();
    auto installed = install();
    ASSERT_FALSE(installed);
    EXPECT_THAT(installed.error(), StartsWith("安装客户端更新失败: "));
    EXPECT_THAT(installed.error(), HasSubstr(c.expected));
    expect_only_program("old program");
    // Some cases fail only after downloading, so download events are allowed, but "installing"
    // must not be reported for a package that is refused.
    for (const auto& e : events_)
      EXPECT_EQ(e.phase, Progress::Phase::Downloading);
    EXPECT_TRUE(restarted_at_.empty());
  }
}

TEST_F(UpdaterTest, APackageOverPlainHttpIsNeverFetched) {
  testkit::Reply moved = testkit::Reply::text(302, "");
  // The redirect points at the plain server while /moved itself is reached through the TLS front,
  // so the first hop is https and only the second is not.
  moved.headers = {{"Location", server_.url("/package")}};
  server_.route("GET", "/moved", moved);
  struct Case {
    const char* name;
    std::string url;
  };
  const Case cases[] = {
      {"offered over plain http", server_.url("/package")},
      {"redirected from https to plain http", front_.url("/moved")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The signature is good and the version newer, which leaves the address as the only reason to
    // refuse.
    offer("0.2.0", good_signature(), "", c.url);
    auto installed = install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(),
              "安装客户端更新失败: the update package must be downloaded over https");
    expect_only_program("old program");
    // The manifest and /moved may have been asked for; the package must not have been, not even to
    // be thrown away.
    for (const auto& r : server_.requests())
      EXPECT_NE(r.path(), "/package");
  }
}

TEST_F(UpdaterTest, TlsPeersAreVerifiedAgainstTheTrustedAuthorities) {
  offer("0.2.0", good_signature());
  struct Case {
    const char* name;
    std::optional<stdfs::path> ca_file;
  };
  // The front's certificate comes from the suite's own authority, which neither the other test
  // authority nor the system's list vouches for.
  const Case cases[] = {
      {"another authority", shared_->other_ca.ca_cert},
      {"the system's authorities", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    options_.ca_file = c.ca_file;
    auto checked = check_app_update(ctx_, settings(), &section_value_, options_);
    ASSERT_FALSE(checked);
    EXPECT_THAT(checked.error(), StartsWith("检查客户端更新失败: TLS error"));
  }
  // The handshake ends before any HTTP is sent, so not even the manifest request reaches the
  // server.
  EXPECT_TRUE(server_.requests().empty());
  // The client refused the server's certificate in both handshakes.
  EXPECT_TRUE(testkit::eventually([&] { return front_.failed_handshakes() >= 2; }));
}

}  // namespace
}  // namespace kestrival::shell::updater
