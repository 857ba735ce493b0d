// The update client against a loopback service: base URL rules, the exact requests, the reply
// rules, the reports that never fail, the time limit and refused redirects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "kestrival/base/json.hpp"
#include "kestrival/core/update/client.hpp"
#include "kestrival/testkit/log_capture.hpp"
#include "update_fixture.hpp"
#include "update_samples.hpp"

namespace kestrival::core::update {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testkit::Reply;

// For the rows that wait for the limit to pass; every other row keeps the default, so that a
// loaded machine never turns a slow loopback reply into a time-out.
constexpr UpdateTimings kShortLimit{std::chrono::milliseconds(300)};

// The reply is taken by value, so a row can wrap a temporary and nothing else sees the change. The
// wait is set beside a client limit: 5 s against kShortLimit's 300 ms leaves no doubt about which
// one passes first.
Reply delayed(Reply reply, std::chrono::milliseconds delay) {
  reply.delay = delay;
  return reply;
}

// Limits how many body bytes go out before the connection ends. The status line still arrives,
// which lets a test tell a failed body from a failed request.
Reply cut(Reply reply, std::size_t after) {
  reply.cut_after = after;
  return reply;
}

// Sets no status or body, because the client is to see the connection close before any answer.
// That has to end in the sending error and not in one about reading a body.
Reply hang_up() {
  Reply reply;
  reply.hang_up = true;
  return reply;
}

// One of base and error is filled in each row, and an empty error is what marks the row as
// accepted.
TEST(UpdateClientBase, TrimsBlanksAndTrailingSlashesAndRequiresALowerCaseHttpScheme) {
  struct Case {
    const char* given;
    std::string base;   // when accepted
    std::string error;  // when refused
  };
  const std::string empty = "更新服务地址为空，请在设置中填写云服务地址";
  const std::string scheme = "更新服务地址必须以 http:// 或 https:// 开头: ";
  const Case cases[] = {
      {"  https://host///", "https://host", ""},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", ""},
      {"\u3000\thttps://host/api/v2/ \n", "https://host/api/v2", ""},
      {"https://placeholder.invalid", "https://placeholder.invalid", ""},
      {"", "", empty},
      {"   ", "", empty},
      {"\u00a0\u2003", "", empty},
      {"///", "", empty},
      {" /// ", "", empty},
      {"HTTPS://host", "", scheme + "HTTPS://host"},
      {"Http://host", "", scheme + "Http://host"},
      {"  ftp://host/ ", "", scheme + "ftp://host"},
      {"host.example", "", scheme + "host.example"},
      {"https:/host", "", scheme + "https:/host"},
      {"https://", "", scheme + "https:"},
      {"/ //", "", scheme + "/ "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const auto client = UpdateClient::create(c.given);
    // ASSERT is used where the next line would read the missing half of the result. It leaves the
    // whole test, so later rows do not run after such a failure.
    if (c.error.empty()) {
      ASSERT_TRUE(client) << client.error();
      EXPECT_EQ(client->base(), c.base);
    } else {
      ASSERT_FALSE(client);
      EXPECT_EQ(client.error(), c.error);
    }
  }
}

TEST(UpdateClientBase, DefaultsToASixtySecondWholeRequestLimitAndItsUserAgent) {
  EXPECT_EQ(UpdateTimings{}.request_timeout, 60s);
  EXPECT_EQ(user_agent(), "kestrival-client/0.1.0");
  const auto client = UpdateClient::create("https://host");
  ASSERT_TRUE(client) << client.error();
  // Reads the options back from the HTTP client that was built, which shows that the defaults are
  // handed on and not merely declared.
  EXPECT_EQ(client->http().options().timeout, 60s);
  EXPECT_EQ(client->http().options().user_agent, "kestrival-client/0.1.0");
}

class UpdateRequestsTest : public UpdateServiceTest {};

// The calls are made in row order and the server's record is compared by index afterwards, so a
// row's position ties its inputs to its request.
TEST_F(UpdateRequestsTest, FirmwareCheckSendsItsPairsInOrderWithItsOwnPercentEncoding) {
  struct Case {
    const char* name;
    std::string product;
    std::string channel;
    // An absent optional and a blank one both leave the pair out. The product and channel have no
    // such rule and are sent even when empty.
    std::optional<std::string> current;
    std::optional<std::string> hw_rev;
    std::string install_id;
    std::string query;
  };
  // The blank test decides only whether a pair is sent; the value itself goes out as given, so "
  // 1.2.0" gives current=%201.2.0. A space becomes %20, a plus %2B, and a tilde stays as it is.
  // The one character 中 is three UTF-8 bytes and gives %E4%B8%AD. Encoding & and = inside a value
  // keeps it from starting a pair of its own.
  const Case cases[] = {
      {"product and channel only", "mouse_fw", "stable", std::nullopt, std::nullopt, "",
       "product=mouse_fw&channel=stable"},
      {"blank values left out", "mouse_fw", "stable", " \t", "\u3000", "  ",
       "product=mouse_fw&channel=stable"},
      {"empty product and channel still sent", "", "", std::nullopt, std::nullopt, "",
       "product=&channel="},
      {"values sent untrimmed", "mouse_fw", "stable", " 1.2.0", "rev B ", " id ",
       "product=mouse_fw&channel=stable&current=%201.2.0&hw_rev=rev%20B%20&install_id=%20id%20"},
      {"space, plus, tilde and non-ASCII", "mouse_fw", "beta 2+x~中", "1.2.0+3", std::nullopt,
       "0123abcd",
       "product=mouse_fw&channel=beta%202%2Bx~%E4%B8%AD&current=1.2.0%2B3"
       "&install_id=0123abcd"},
      {"query characters cannot break out", "a&b=c", "#?/", std::nullopt, std::nullopt, "%",
       "product=a%26b%3Dc&channel=%23%3F%2F&install_id=%25"},
  };
  // A route answers by path whatever the query is, so one entry serves all the rows. An empty
  // object is a valid reply, which keeps the reply rules out of this test.
  server_.route("GET", "/v1/firmware/check", Reply::text(200, "{}"));
  const UpdateClient update = client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response =
        update.check_firmware(ctx_, c.product, c.channel, c.current, c.hw_rev, c.install_id);
    ASSERT_TRUE(response) << response.error();
  }
  const auto requests = server_.wait_for_requests(std::size(cases));
  // The size is asserted before the loop because the loop indexes cases by the number of requests
  // received.
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(requests[i].method, "GET");
    EXPECT_EQ(requests[i].target, "/v1/firmware/check?" + cases[i].query);
    EXPECT_EQ(requests[i].header("User-Agent"), "kestrival-client/0.1.0");
    // A GET without a body carries no Content-Type; compare the reports below, which must name
    // theirs.
    EXPECT_EQ(requests[i].header("Content-Type"), std::nullopt);
    EXPECT_EQ(requests[i].body, "");
  }
}

// This query follows form encoding, unlike the firmware check: the same "beta 2+x~中" has its space
// sent as + and its tilde as %7E. Sharing one encoder between the two requests would change one of
// them on the wire.
TEST_F(UpdateRequestsTest, PolicyCheckSendsTheAppVersionAndChannelFormEncoded) {
  // The reply needs both members, since a policy without either one is refused and the calls below
  // would fail for a reason unrelated to the request.
  server_.route("GET", "/v1/app/policy",
                Reply::text(200, R"({"update_required":false,"min_supported":"0.1.0"})"));
  const UpdateClient update = client();
  ASSERT_TRUE(update.require_supported_app(ctx_, "stable"));
  ASSERT_TRUE(update.require_supported_app(ctx_, "beta 2+x~中"));
  ASSERT_TRUE(update.require_supported_app(ctx_, ""));

  const auto requests = server_.wait_for_requests(3);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/v1/app/policy?current=0.1.0&channel=stable");
  EXPECT_EQ(requests[1].target, "/v1/app/policy?current=0.1.0&channel=beta+2%2Bx%7E%E4%B8%AD");
  EXPECT_EQ(requests[2].target, "/v1/app/policy?current=0.1.0&channel=");
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("User-Agent"), "kestrival-client/0.1.0");
    EXPECT_EQ(request.body, "");
  }
}

// The reports return nothing, so what the server recorded is the only evidence. Bodies are
// compared as text and not as parsed JSON, which makes key order and the lack of spaces part of
// the contract.
TEST_F(UpdateRequestsTest, ReportsPostCompactJsonWithTheirKeysInOrder) {
  const UpdateClient update = client();
  // Absent versions and an absent error must appear as empty strings; the keys are neither dropped
  // nor set to null.
  update.report_ota(ctx_, "id-1", "mouse_fw", std::nullopt, std::nullopt, "aborted", std::nullopt,
                    0);
  // The duration is the largest 64-bit unsigned value. It has to be written as an integer, because
  // a double would round it up to 18446744073709551616. The error text holds a quote and a line
  // break to show the escaping, while the Chinese characters stay unescaped.
  update.report_ota(ctx_, "id-1", "mouse_fw", "1.2.0", "1.3.0", "failed", "固件校验失败：\"x\"\n",
                    18446744073709551615u);
  update.report_install(ctx_, "id-1");

  const auto requests = server_.wait_for_requests(3);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/v1/telemetry/ota");
  EXPECT_EQ(requests[0].body,
            R"({"install_id":"id-1","product":"mouse_fw","from_version":"","to_version":"",)"
            R"("result":"aborted","error":"","duration_ms":0})");
  EXPECT_EQ(requests[1].target, "/v1/telemetry/ota");
  EXPECT_EQ(requests[1].body,
            R"({"install_id":"id-1","product":"mouse_fw","from_version":"1.2.0",)"
            R"("to_version":"1.3.0","result":"failed","error":"固件校验失败：\"x\"\n",)"
            R"("duration_ms":18446744073709551615})");
  EXPECT_EQ(requests[2].target, "/v1/telemetry/install");
  // The os and arch are compared as literal text, so this holds only where the client reports
  // macos and x86_64.
  EXPECT_EQ(requests[2].body,
            R"({"install_id":"id-1","app_version":"0.1.0","os":"macos","arch":"x86_64"})");
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "kestrival-client/0.1.0");
  }
}

// Covers the four request paths with one base, since a path lost in joining would send that
// request to the root of the host.
TEST_F(UpdateRequestsTest, BaseWithBlanksSlashesAndAPathKeepsThePathBeforeEveryRequestPath) {
  server_.route("GET", "/api/v1/firmware/check", Reply::text(200, "{}"));
  server_.route("GET", "/api/v1/app/policy",
                Reply::text(200, R"({"update_required":false,"min_supported":"0.1.0"})"));
  // The given text is "  " + .../api + "///". Trimming leaves .../api with no slash at its end, so
  // appending "/v1/..." gives a single slash between them.
  const UpdateClient update = client_for("  " + server_.url("/api") + "///");
  EXPECT_EQ(update.base(), server_.url("/api"));
  ASSERT_TRUE(update.check_firmware(ctx_, "mouse_fw", "stable", std::nullopt, std::nullopt, ""));
  ASSERT_TRUE(update.require_supported_app(ctx_, "stable"));
  // The telemetry paths have no route here. The reports ignore the answer, and the recorded target
  // is enough.
  update.report_ota(ctx_, "id", "mouse_fw", std::nullopt, std::nullopt, "success", std::nullopt, 5);
  update.report_install(ctx_, "id");

  const auto requests = server_.wait_for_requests(4);
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, "/api/v1/firmware/check?product=mouse_fw&channel=stable");
  EXPECT_EQ(requests[1].target, "/api/v1/app/policy?current=0.1.0&channel=stable");
  EXPECT_EQ(requests[2].target, "/api/v1/telemetry/ota");
  EXPECT_EQ(requests[3].target, "/api/v1/telemetry/install");
}

class UpdateRepliesTest : public UpdateServiceTest {};

// Needs no server: the conversion works on a response value alone. The product and the current
// version come from the caller because the service's reply does not carry them.
TEST(FirmwareCheckResponse, IntoInfoMovesEveryAnswerAndAddsWhatWasChecked) {
  EXPECT_EQ(sample_response().into_info("mouse_fw", "1.2.0"), sample_info());
  // A default response turned into info must equal a default info with just the product set. A
  // default changed in one of the two types and not in the other breaks this comparison.
  FirmwareUpdateInfo unread;
  unread.product = "other";
  EXPECT_EQ(FirmwareCheckResponse{}.into_info("other", std::nullopt), unread);
}

// Rows without a reason are either accepted replies or HTTP errors, where no JSON is read.
TEST_F(UpdateRepliesTest, FirmwareCheckReadsItsReplyStrictlyAndQuotesErrorBodies) {
  struct Case {
    const char* name;
    Reply reply;
    // Which alternative is held decides the branch taken in the loop: a response must match field
    // by field, a string must be the entire error text.
    std::variant<FirmwareCheckResponse, std::string> expect;  // the reply read, or the text
    std::string reason;  // the JSON reader's own refusal, which stays out of the text
  };
  // Every JSON refusal gives the user this one text. The rows with a reason show that different
  // causes lie behind it.
  const std::string unreadable = "解析更新服务响应失败: error decoding response body";
  // Leaves out the size so that a row can put its own in front. It ends without a comma or brace,
  // and the row adds "}}" to close the artifact and the reply.
  const std::string artifact = R"("filename":"fw.bin","sha256":"AB12","url":"u")";
  // A success status such as 201 is read like 200, and a 204 fails because an empty body is not
  // JSON. Error bodies are quoted up to 200 bytes without splitting a character: after 199 bytes
  // of 'e', 中 would take bytes 200 to 202, so it is dropped whole. Each of the bytes ff and fe
  // becomes one U+FFFD. An artifact is checked even when no update is offered.
  const Case cases[] = {
      {"empty object: every default", Reply::text(200, "{}"), FirmwareCheckResponse{}, ""},
      {"every field, unknown keys ignored",
       Reply::text(201, R"({"update_available":true,"version":"1.3.0","force":true,)"
                        R"("min_from_version":"1.0.0","blocked":false,"revoked_current":true,)"
                        R"("notes":"修复连接问题","message":"请更新","channel":"beta",)"
                        R"("artifact":{"filename":"fw.bin","size":42,"sha256":"AB12",)"
                        R"("url":"https://cdn.example/fw.bin?sig=1","mirror":null}})"),
       sample_response(), ""},
      {"null where the type allows it",
       Reply::text(200, R"({"version":null,"min_from_version":null,"artifact":null})"),
       FirmwareCheckResponse{}, ""},
      {"keys match case-sensitively", Reply::text(200, R"({"Update_Available":true})"),
       FirmwareCheckResponse{}, ""},
      {"duplicate key", Reply::text(200, R"({"blocked":true,"blocked":true})"), unreadable,
       "duplicate field `blocked`"},
      {"duplicate key spelled with an escape",
       Reply::text(200, R"({"blocked":false,"bl\u006fcked":true})"), unreadable,
       "duplicate field `blocked`"},
      {"null flag", Reply::text(200, R"({"update_available":null})"), unreadable,
       "invalid type: null, expected a boolean"},
      {"null notes", Reply::text(200, R"({"notes":null})"), unreadable,
       "invalid type: null, expected a string"},
      {"flag as text", Reply::text(200, R"({"force":"true"})"), unreadable,
       "invalid type: string \"true\", expected a boolean"},
      {"artifact without sha256, no update offered",
       Reply::text(200, R"({"update_available":false,"artifact":{"filename":"f","size":1,)"
                        R"("url":"u"}})"),
       unreadable, "missing field `sha256`"},
      {"artifact with a negative size",
       Reply::text(200, R"({"artifact":{"size":-1,)" + artifact + "}}"), unreadable,
       "invalid value: integer `-1`, expected u64"},
      {"artifact with a fractional size",
       Reply::text(200, R"({"artifact":{"size":1.5,)" + artifact + "}}"), unreadable,
       "invalid type: floating point `1.5`, expected u64"},
      {"artifact with a duplicate member",
       Reply::text(200, R"({"artifact":{"size":1,)" + artifact + R"(,"url":"v"}})"), unreadable,
       "duplicate field `url`"},
      {"artifact that is no object", Reply::text(200, R"({"artifact":"fw.bin"})"), unreadable,
       "invalid type: string \"fw.bin\", expected struct FirmwareArtifact"},
      {"reply that is no object", Reply::text(200, "null"), unreadable,
       "invalid type: null, expected struct FirmwareCheckResponse"},
      {"broken JSON", Reply::text(200, R"({"force":true)"), unreadable,
       "EOF while parsing an object"},
      {"204 with no body", Reply::text(204, ""), unreadable, "EOF while parsing a value"},
      {"404 with a short body", Reply::text(404, "no such product"),
       "更新服务返回 HTTP 404: no such product", ""},
      {"500 with 500 bytes", Reply::text(500, std::string(500, 'e')),
       "更新服务返回 HTTP 500: " + std::string(200, 'e'), ""},
      {"503 cut before a character across byte 200",
       Reply::text(503, std::string(199, 'e') + "中文"),
       "更新服务返回 HTTP 503: " + std::string(199, 'e'), ""},
      {"502 with ill-formed UTF-8", Reply::text(502, "\xff\xfe bad"),
       "更新服务返回 HTTP 502: \uFFFD\uFFFD bad", ""},
      {"redirect status without a target", Reply::text(302, "moved"),
       "更新服务返回 HTTP 302: moved", ""},
  };
  const UpdateClient update = client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly one reply is queued for the one request of this row, so a row cannot be answered by
    // its neighbour's reply.
    server_.enqueue(c.reply);
    const auto got = update.check_firmware(ctx_, "mouse_fw", "stable", "1.2.0", std::nullopt, "");
    if (const auto* expected = std::get_if<FirmwareCheckResponse>(&c.expect)) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *expected);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), std::get<std::string>(c.expect));
    }
    // Reads the same body again with the JSON reader directly. Without this, a row could fail for
    // some other reason than the one its name gives, since the user's text is the same for all of
    // them.
    if (!c.reason.empty()) {
      const auto read = json::read_text<FirmwareCheckResponse>(c.reply.body);
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, c.reason);
    }
  }
}

// The policy guards the firmware update, so an answer that cannot be obtained or understood blocks
// it just as a required update does.
TEST_F(UpdateRepliesTest, PolicyPassesUnlessTheServiceRequiresAnUpdateOrAnswersBadly) {
  struct Case {
    const char* name;
    Reply reply;
    // The URL holds the server's port, which is known only at run time, so the rows carry a mark
    // that the loop fills in.
    std::string error;  // empty: passes; "{url}" stands for the request's URL
    std::string reason;
  };
  const std::string unreadable = "无法读取客户端版本要求：error decoding response body";
  const std::string refused = "无法获取更新服务的客户端版本要求：";
  // The status rule differs from the firmware check: a 302 without a target is read here, while
  // there it is an error. From 400 on the body does not count, so the 500 with a valid policy
  // still fails. Both members are required and have no default. The minimum is shown as text and
  // not compared, so "9.9.9" passes when the flag is false. For 599 the text has no reason phrase.
  const Case cases[] = {
      {"not required, newer minimum only shown",
       Reply::text(200, R"({"update_required":false,"min_supported":"9.9.9","x":1})"), "", ""},
      {"any status below 400 counts",
       Reply::text(302, R"({"update_required":false,)"
                        R"("min_supported":"0.1.0"})"),
       "", ""},
      {"required", Reply::text(200, R"({"update_required":true,"min_supported":"0.2.0 beta"})"),
       "请先将桌面客户端更新至 0.2.0 beta 或更高版本，再更新鼠标固件", ""},
      {"required without a minimum", Reply::text(200, R"({"update_required":true})"), unreadable,
       "missing field `min_supported`"},
      {"no flag", Reply::text(200, R"({"min_supported":"0.2.0"})"), unreadable,
       "missing field `update_required`"},
      {"empty object", Reply::text(200, "{}"), unreadable, "missing field `update_required`"},
      {"duplicate flag",
       Reply::text(200, R"({"update_required":false,"min_supported":"1","update_required":true})"),
       unreadable, "duplicate field `update_required`"},
      {"null flag", Reply::text(200, R"({"update_required":null,"min_supported":"1"})"), unreadable,
       "invalid type: null, expected a boolean"},
      {"null minimum", Reply::text(200, R"({"update_required":false,"min_supported":null})"),
       unreadable, "invalid type: null, expected a string"},
      {"204 with no body", Reply::text(204, ""), unreadable, "EOF while parsing a value"},
      {"404", Reply::text(404, "{}"), refused + "HTTP status 404 Not Found for url ({url})", ""},
      {"500 with a valid body",
       Reply::text(500, R"({"update_required":false,"min_supported":"0.1.0"})"),
       refused + "HTTP status 500 Internal Server Error for url ({url})", ""},
      {"599", Reply::text(599, ""), refused + "HTTP status 599 for url ({url})", ""},
  };
  const UpdateClient update = client();
  // The error quotes the full request URL, so the query has to be spelled exactly as the client
  // sends it.
  const std::string url = server_.url("/v1/app/policy?current=0.1.0&channel=stable");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.enqueue(c.reply);
    const auto got = update.require_supported_app(ctx_, "stable");
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error();
    } else {
      std::string expected = c.error;
      // Five is the length of "{url}". Texts without the mark are left as they are, which is why
      // the result of find is tested first.
      if (const auto at = expected.find("{url}"); at != std::string::npos) {
        expected.replace(at, 5, url);
      }
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), expected);
    }
    // Shows the cause that the shared text hides, as in the firmware check's rows.
    if (!c.reason.empty()) {
      const auto read = json::read_text<Policy>(c.reply.body);
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, c.reason);
    }
  }
}

// Pairs each call with a good status and a bad one. With a good status the body is the answer and
// losing it is fatal; with a bad one the status already decides the outcome.
TEST_F(UpdateRepliesTest, ABodyThatCannotBeReadFailsOnlyWhereTheStatusNeedsIt) {
  const UpdateClient update = client();
  const std::string policy = R"({"update_required":false,"min_supported":"0.1.0"})";

  server_.enqueue(cut(Reply::text(200, "{\"notes\":\"long\"}"), 4));
  auto check = update.check_firmware(ctx_, "mouse_fw", "stable", std::nullopt, std::nullopt, "");
  ASSERT_FALSE(check);
  // Only the start is compared, because the detail after it comes from the transport.
  EXPECT_THAT(check.error(), StartsWith("解析更新服务响应失败: error reading the response body"));

  server_.enqueue(cut(Reply::text(404, "not found here"), 3));
  check = update.check_firmware(ctx_, "mouse_fw", "stable", std::nullopt, std::nullopt, "");
  ASSERT_FALSE(check);
  // The three bytes that did arrive are not quoted. A body that breaks off counts as no body, and
  // the text ends after the colon.
  EXPECT_EQ(check.error(), "更新服务返回 HTTP 404: ");

  server_.enqueue(cut(Reply::text(200, policy), 10));
  auto app = update.require_supported_app(ctx_, "stable");
  ASSERT_FALSE(app);
  EXPECT_THAT(app.error(), StartsWith("无法读取客户端版本要求：error reading the response body"));

  server_.enqueue(cut(Reply::text(503, policy), 10));
  app = update.require_supported_app(ctx_, "stable");
  ASSERT_FALSE(app);
  // The policy call reports the status and says nothing of the body, so the cut leaves no trace in
  // the text.
  EXPECT_THAT(app.error(),
              StartsWith("无法获取更新服务的客户端版本要求：HTTP status 503 Service Unavailable"));
}

// Both calls are run against each row because they wrap the same HTTP failure in different opening
// texts.
TEST_F(UpdateRepliesTest, NoReplyFailsWithTheConnectionTexts) {
  // A loopback address without a listener, so that connecting is refused at once and does not have
  // to wait for a limit.
  const std::string closed_base = testkit::unused_loopback_url("");
  struct Case {
    const char* name;
    std::string base;
    std::optional<Reply> reply;
    std::string reason;  // a part of the HTTP client's description
    UpdateTimings limit{};
  };
  const Case cases[] = {
      {"connection closed without a reply", server_.url(""), hang_up(), "error sending request"},
      {"nothing listening", closed_base, std::nullopt, "error connecting"},
      {"URL that does not parse", "http://[::1", std::nullopt, "invalid URL"},
      {"no answer within the limit", server_.url(""), delayed(Reply::text(200, "{}"), 5s),
       "timed out", kShortLimit},
      {"redirect to ftp", server_.url(""), Reply::redirect(302, "ftp://127.0.0.1/fw"),
       "only http and https are allowed"},
      {"redirect to a local file", server_.url(""), Reply::redirect(307, "file:///etc/passwd"),
       "only http and https are allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A client is made per row because the base and the limit are fixed when it is created.
    const UpdateClient update = client_for(c.base, c.limit);
    if (c.reply) server_.enqueue(*c.reply);
    const auto check =
        update.check_firmware(ctx_, "mouse_fw", "stable", std::nullopt, std::nullopt, "");
    ASSERT_FALSE(check);
    EXPECT_THAT(check.error(), StartsWith("连接更新服务失败: "));
    EXPECT_THAT(check.error(), HasSubstr(c.reason));

    // The policy call is a second request, so it needs a reply of its own. The row with nothing
    // listening queues none, as its request never reaches this server.
    if (c.reply) server_.enqueue(*c.reply);
    const auto app = update.require_supported_app(ctx_, "stable");
    ASSERT_FALSE(app);
    EXPECT_THAT(app.error(), StartsWith("无法获取更新服务的客户端版本要求："));
    EXPECT_THAT(app.error(), HasSubstr(c.reason));
  }
}

// The counterpart of the refused redirects above: a target with an allowed scheme is fetched
// without the caller noticing.
TEST_F(UpdateRepliesTest, ARedirectToHttpIsFollowed) {
  server_.route("GET", "/v1/firmware/check", Reply::redirect(302, server_.url("/moved")));
  server_.route("GET", "/moved", Reply::text(200, R"({"update_available":true})"));
  const auto check =
      client().check_firmware(ctx_, "mouse_fw", "stable", std::nullopt, std::nullopt, "");
  ASSERT_TRUE(check) << check.error();
  // The flag is false by default and only the reply at /moved sets it, so true proves that the
  // target's body was read.
  EXPECT_TRUE(check->update_available);
}

TEST_F(UpdateRepliesTest, ABodyStillArrivingAtTheLimitFailsTheCheck) {
  Reply stalled = Reply::text(200, R"({"notes":"a long reply"})");
  // Five body bytes are sent and the rest is held. The headers are through by then, so the failure
  // belongs to reading the body and not to connecting.
  stalled.stall_after = 5;
  server_.enqueue(stalled);
  const auto check =
      client(kShortLimit)
          .check_firmware(ctx_, "mouse_fw", "stable", std::nullopt, std::nullopt, "");
  ASSERT_FALSE(check);
  EXPECT_THAT(check.error(), StartsWith("解析更新服务响应失败: error reading the response body"));
}

// Two bounds are at work: one on the size of a reply, which refuses it, and a smaller one on each
// text inside an accepted reply, which shortens it.
TEST_F(UpdateRepliesTest, RepliesPastAMebibyteAreRefusedAndLongTextsReachTheUserCut) {
  const UpdateClient update = client();
  // The filler alone is 1048576 bytes, so the JSON around it is what takes the body past the
  // bound.
  const std::string filler(1024 * 1024, 'n');
  server_.enqueue(Reply::text(200, R"({"notes":")" + filler + R"("})"));
  const auto check =
      update.check_firmware(ctx_, "mouse_fw", "stable", std::nullopt, std::nullopt, "");
  ASSERT_FALSE(check);
  EXPECT_THAT(check.error(), StartsWith("解析更新服务响应失败: response body larger than 1048576 "
                                        "bytes"));
  server_.enqueue(
      Reply::text(200, R"({"update_required":true,"min_supported":")" + filler + R"("})"));
  const auto app = update.require_supported_app(ctx_, "stable");
  ASSERT_FALSE(app);
  EXPECT_THAT(app.error(), StartsWith("无法读取客户端版本要求：response body larger than 1048576 "
                                      "bytes"));

  // Within the bound, a text longer than a log entry keeps its head: whole characters and "…".
  auto repeat = [](std::string_view piece, std::size_t times) {
    // Built piece by piece because the repeated piece may be a character of several bytes, which
    // std::string's count constructor cannot take.
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
      out += piece;
    return out;
  };
  // The bound is 4096 bytes with the "…" included. One more 固 would make 4095 + 3 = 4098, so the
  // cut falls one byte short of the bound.
  const std::string cut_notes = repeat("固", 1364) + "…";  // 4092 + 3 bytes
  // One-byte characters fill the bound exactly: 4093 + 3 = 4096.
  const std::string cut_message = repeat("m", 4093) + "…";
  // Both texts are 9000 bytes, 3000 characters of three bytes and 9000 of one. The two cuts differ
  // only through the width of the characters.
  server_.enqueue(Reply::text(200, R"({"notes":")" + repeat("固", 3000) + R"(","message":")" +
                                       repeat("m", 9000) + R"("})"));
  const auto long_texts =
      update.check_firmware(ctx_, "mouse_fw", "stable", std::nullopt, std::nullopt, "");
  ASSERT_TRUE(long_texts) << long_texts.error();
  EXPECT_EQ(long_texts->notes, cut_notes);
  EXPECT_EQ(long_texts->message, cut_message);
  server_.enqueue(Reply::text(
      200, R"({"update_required":true,"min_supported":")" + repeat("9", 5000) + R"("})"));
  const auto too_old = update.require_supported_app(ctx_, "stable");
  ASSERT_FALSE(too_old);
  // The minimum is cut before it is put into the sentence, so the words after it survive whatever
  // length the service sends.
  EXPECT_EQ(too_old.error(),
            "请先将桌面客户端更新至 " + repeat("9", 4093) + "… 或更高版本，再更新鼠标固件");
}

class UpdateReportsTest : public UpdateServiceTest {};

// The report calls return nothing, so the log is the one place where a failure could show.
TEST_F(UpdateReportsTest, ReportsNeverFailAndOnlyAnUnsentOtaReportIsLogged) {
  const std::string closed_base = testkit::unused_loopback_url("");
  struct Case {
    const char* name;
    std::string base;
    std::optional<Reply> reply;
    bool sent;  // the request reached the service, whose answer is ignored
    UpdateTimings limit{};
  };
  // Whether a report counts as sent depends on getting a response, whatever its status. The large
  // body is 4 MiB, above the bound that refuses a reply elsewhere, and causes no complaint because
  // it is not read. A refused redirect counts as unsent although the server was reached.
  const Case cases[] = {
      {"500", server_.url(""), Reply::text(500, "boom"), true},
      {"404", server_.url(""), Reply::text(404, "no"), true},
      {"200 with a large body left unread", server_.url(""),
       Reply::text(200, std::string(4 << 20, 'x')), true},
      {"body cut", server_.url(""), cut(Reply::text(200, "abcdef"), 2), true},
      {"no answer within the limit", server_.url(""), delayed(Reply::text(200, ""), 5s), false,
       kShortLimit},
      {"connection closed without a reply", server_.url(""), hang_up(), false},
      {"redirect to ftp", server_.url(""), Reply::redirect(307, "ftp://127.0.0.1/r"), false},
      {"nothing listening", closed_base, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const UpdateClient update = client_for(c.base, c.limit);
    // Created anew in each row and before the report, so the lines counted below belong to this
    // row. The trace level lets the DEBUG entry through.
    testkit::LogCapture log("kestrival_core=trace");
    if (c.reply) server_.enqueue(*c.reply);
    update.report_ota(ctx_, "id", "mouse_fw", "1.2.0", "1.3.0", "success", std::nullopt, 1234);
    const auto ota_lines = log.lines();
    if (c.sent) {
      // The message is evaluated only when the check fails, and then there is a first line to
      // show.
      EXPECT_TRUE(ota_lines.empty()) << ota_lines.front();
    } else {
      ASSERT_EQ(ota_lines.size(), 1u);
      EXPECT_THAT(ota_lines[0], HasSubstr(" DEBUG kestrival_core::update] ota telemetry failed: "));
    }
    if (c.reply) server_.enqueue(*c.reply);
    update.report_install(ctx_, "id");
    // The count must stay at 0 or 1, whichever the first report left: a failed install report adds
    // no line of its own.
    EXPECT_EQ(log.lines().size(), ota_lines.size());
  }
}

}  // namespace
}  // namespace kestrival::core::update
