/*
 * Checks how requests to the app service are built, sent, retried and turned into answers or
 * failure sentences, and how bytes are uploaded to a file store. The fixture swaps in its own
 * transport, sleep and random number, so waits are recorded instead of slept and the back-off can
 * be foretold. Requests go through the recording transport to a fake HTTP service: the first shows
 * the headers as the code listed them, the second what arrived. Where the log matters, a
 * LogCapture that lives through the sends gives the lines to compare.
 */
#include "api/app_request.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "records/envelopes.hpp"
#include "support/fake_platform.hpp"
#include "support/log_capture.hpp"
#include "support/recording_transport.hpp"

namespace vantrel::api {
namespace {

using namespace std::chrono_literals;
namespace support = vantrel::testing;
using support::FakePlatform;

// Keeps the order and any repeats, so a comparison fails on a header out of place as well as on a
// missing one.
std::vector<std::string> names_of(const net::Headers& headers) {
  std::vector<std::string> out;
  for (const auto& h : headers) out.push_back(h.name);
  return out;
}

class AppRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_app_version("1.3.65");  // what the shell does at start-up; later versions are ignored
    transport_ = std::make_shared<support::RecordingTransport>();
    // The sleep only notes its duration, so a test of long waits takes no time. The last function
    // reads r_ at each call, so a test can change the number between two requests.
    api::testing::set_seams({transport_,
                             [this](std::chrono::nanoseconds d) {
                               std::lock_guard lock(mutex_);
                               sleeps_.push_back(d);
                             },
                             [this] { return r_; }});
  }
  // The seams hold functions that capture this fixture; they must be gone before its members are
  // destroyed.
  void TearDown() override { api::testing::reset_seams(); }

  // Hands out a copy made under the lock that the sleep function also takes.
  std::vector<std::chrono::nanoseconds> sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

  ApiResult<Json> get(const std::string& path, std::optional<std::string_view> token = std::nullopt) {
    return send_app_request<Json>(build_app_request(fake_.base_url(), net::Method::get, path, token));
  }

  FakePlatform fake_;
  std::shared_ptr<support::RecordingTransport> transport_;
  std::mutex mutex_;
  std::vector<std::chrono::nanoseconds> sleeps_;
  // Places a wait within its back-off range: 0 gives the shortest wait, a value close to 1 nearly
  // the longest.
  double r_ = 0.0;
};

TEST_F(AppRequestTest, GetCarriesTheStandardHeadersInOrder) {
  set_app_version("1.3.65");
  set_app_version("9.9.9");  // the first version stays
  fake_.on("GET", "/v1/me").reply(200, R"({"data":{"id":1}})");
  auto answer = get("v1/me", "tok-1");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ((*answer)["data"]["id"], 1);

  const auto sent = transport_->requests();
  ASSERT_EQ(sent.size(), 1u);
  // The path was given as "v1/me"; the URL has exactly one slash between base and path.
  EXPECT_EQ(sent[0].url, fake_.base_url() + "/v1/me");
  // The order is checked on the list given to the transport, the values on what the fake received,
  // where an HTTP client may have added headers of its own.
  EXPECT_EQ(names_of(sent[0].headers),
            (std::vector<std::string>{"Content-Type", "X-App-Platform", "X-App-Version", "Authorization"}));
  const auto seen = fake_.last_request();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->headers.find("Content-Type"), "application/json");
  EXPECT_EQ(seen->headers.find("X-App-Platform"), "windows");
  EXPECT_EQ(seen->headers.find("X-App-Version"), "1.3.65");
  EXPECT_EQ(seen->headers.find("Authorization"), "Bearer tok-1");
  EXPECT_FALSE(seen->headers.contains("X-Undo-Group"));
}

// The group "  bulk-7 \n" loses its blanks and its line break at the ends and goes out as
// "bulk-7". Blanks alone count as no group, just as nullopt does, and then the header is left out
// instead of being sent empty.
TEST_F(AppRequestTest, UndoGroupIsTrimmedAndGoesOnlyWithItsOwnRequest) {
  fake_.on("GET", "/v1/x").reply(200, "{}");
  const auto grouped = [&](std::optional<std::string_view> group) {
    return send_app_request<Json>(
        build_app_request(fake_.base_url(), net::Method::get, "v1/x", std::nullopt, undo_group_of(group)));
  };
  ASSERT_TRUE(grouped(std::string_view("  bulk-7 \n")));
  EXPECT_EQ(fake_.last_request()->headers.find("X-Undo-Group"), "bulk-7");
  // A plain request straight after a grouped one: the group belongs to the request and is not
  // remembered for the next.
  ASSERT_TRUE(get("v1/x"));
  EXPECT_FALSE(fake_.last_request()->headers.contains("X-Undo-Group"));
  ASSERT_TRUE(grouped(std::string_view("   ")));
  EXPECT_FALSE(fake_.last_request()->headers.contains("X-Undo-Group"));
  ASSERT_TRUE(grouped(std::nullopt));
  EXPECT_FALSE(fake_.last_request()->headers.contains("X-Undo-Group"));
}

// The single send hands back a failed answer as it is, and never repeats a read the retry rule would repeat.
TEST_F(AppRequestTest, SendOnceHandsBackAnyStatusWithoutRetrying) {
  fake_.on("GET", "/v1/busy").reply(503, "busy").header("X-Request-Id", "r9").reply(200, "{}");
  AppRequest request = build_app_request(fake_.base_url(), net::Method::get, "v1/busy", std::nullopt);
  auto answer = send_app_request_once(request);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 503);
  EXPECT_EQ(answer->body, "busy");
  // A GET answered 503 is what send_app_request would repeat; one recorded request and no wait
  // show that this call does not.
  EXPECT_EQ(transport_->requests().size(), 1u);
  EXPECT_TRUE(sleeps().empty());
  // The sentence is made afterwards from the same answer: the status chooses the wording and
  // X-Request-Id becomes the reference at the end.
  const ApiFailure failure = failed_answer(request.request, *answer);
  EXPECT_EQ(failure.message, "Vantrel is busy right now (HTTP 503) — try again in a moment. (reference r9)");
  EXPECT_EQ(failure.status, 503);

  // A write without a body still goes out with a zero length, and an unbuilt request is never sent.
  fake_.on("POST", "/v1/act").reply(204, "");
  AppRequest write = build_app_request(fake_.base_url(), net::Method::post, "v1/act", std::nullopt);
  ASSERT_TRUE(send_app_request_once(write));
  EXPECT_FALSE(fake_.last_request()->headers.contains("Content-Type"));
  EXPECT_EQ(fake_.last_request()->headers.find("Content-Length"), "0");
  // The line break in the token "a\nb" would end up in the Authorization header, so the request
  // cannot be built. The count below stays at 2: the GET and the one good POST.
  AppRequest broken = build_app_request(fake_.base_url(), net::Method::post, "v1/act", std::string_view("a\nb"));
  const auto refused = send_app_request_once(broken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, std::string(kUnreachable));
  EXPECT_EQ(transport_->requests().size(), 2u);
}

// Trimming takes white space off the ends only, so the break inside the group is still there when
// the header value is checked. On the wire the text after it would be read as a header of its own.
// The caller gets the same sentence as for a service that cannot be reached, without a status
// because no answer came, and the log names the header but not its value.
TEST_F(AppRequestTest, HeaderValueWithALineBreakIsNeverSent) {
  support::LogCapture log;
  auto answer = send_app_request<Json>(build_app_request(fake_.base_url(), net::Method::get, "v1/x", std::nullopt,
                                                         undo_group_of(std::string_view("a\r\nX-Evil: 1"))));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, kUnreachable);
  EXPECT_FALSE(answer.error().status);
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_EQ(
      log.lines(),
      std::vector<std::string>{
          "WARN shell app service unreachable: the value of the header X-Undo-Group holds a line break"});
}

// Three kinds of write: a POST without a body, a POST whose body is the JSON value null, and a
// DELETE without a body. Each has its own pair of Content-Type and Content-Length.
TEST_F(AppRequestTest, BodylessWritesSendZeroLengthAndNoContentType) {
  fake_.on("POST", "/v1/a").reply(200, "{}");
  fake_.on("DELETE", "/v1/a").reply(200, "{}");
  ASSERT_TRUE(send_app_request<Json>(build_app_request(fake_.base_url(), net::Method::post, "v1/a", "t")));
  auto seen = fake_.last_request();
  EXPECT_EQ(seen->headers.find("Content-Length"), "0");
  EXPECT_FALSE(seen->headers.contains("Content-Type"));
  EXPECT_EQ(names_of(transport_->requests().back().headers),
            (std::vector<std::string>{"X-App-Platform", "X-App-Version", "Authorization", "Content-Length"}));

  auto with_null = build_app_request(fake_.base_url(), net::Method::post, "v1/a", "t");
  // Null is a body of four bytes, "null", and not the absence of one, so the content type comes
  // back.
  attach_json(with_null, Json(nullptr));
  ASSERT_TRUE(send_app_request<Json>(std::move(with_null)));
  seen = fake_.last_request();
  EXPECT_EQ(seen->body, "null");
  EXPECT_EQ(seen->headers.find("Content-Type"), "application/json");

  // Unlike the bodyless POST, a bodyless DELETE keeps the JSON content type and lists no length.
  ASSERT_TRUE(send_app_request<Json>(build_app_request(fake_.base_url(), net::Method::del, "v1/a", "t")));
  seen = fake_.last_request();
  EXPECT_EQ(seen->headers.find("Content-Type"), "application/json");
  EXPECT_FALSE(transport_->requests().back().headers.contains("Content-Length"));
}

// Four sends mean the first try and three retries, with a wait before each retry and none after
// the last answer. The body "not json" does not matter: the sentence is made from the status.
TEST_F(AppRequestTest, GetAnswered429FourTimesIsSentFourTimesWithBackOff) {
  fake_.on("GET", "/v1/busy").reply(429, "not json");
  r_ = 0.0;
  auto answer = get("v1/busy");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "Vantrel is busy right now (HTTP 429) — try again in a moment.");
  EXPECT_EQ(answer.error().status, 429);
  EXPECT_EQ(fake_.count("GET", "/v1/busy"), 4u);
  // With r at 0 each wait is 0.6 of its upper limit: 300 of 500 ms, 750 of 1250 ms, 1875 of 3125
  // ms. Each limit is 2.5 times the one before.
  EXPECT_EQ(sleeps(), (std::vector<std::chrono::nanoseconds>{300ms, 750ms, 1875ms}));

  sleeps_.clear();
  // Just under 1, so the waits come close to their upper limits without reaching them: the first
  // is 300 + 200 * 0.999999 = 499.9998 ms, inside the open range from 499 to 500 ms.
  r_ = 0.999999;
  ASSERT_FALSE(get("v1/busy"));
  const auto waits = sleeps();
  ASSERT_EQ(waits.size(), 3u);
  const std::chrono::nanoseconds upper[] = {500ms, 1250ms, 3125ms};
  const std::chrono::nanoseconds lower[] = {499ms, 1249ms, 3124ms};
  for (int i = 0; i < 3; ++i) {
    EXPECT_LT(waits[i], upper[i]) << i;
    EXPECT_GT(waits[i], lower[i]) << i;
  }
}

// A Retry-After of 30 seconds is longer than the rule is willing to wait, so the first answer is
// final: one send, no sleep.
TEST_F(AppRequestTest, RetryAfterDecidesTheWaitOrEndsTheRetries) {
  fake_.on("GET", "/v1/long").reply(503).header("Retry-After", "30");
  auto answer = get("v1/long");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "Vantrel is busy right now (HTTP 503) — try again in a moment.");
  EXPECT_EQ(fake_.count("GET", "/v1/long"), 1u);
  EXPECT_TRUE(sleeps().empty());

  // The value " +2 " is read as 2 once the blanks are off, and these 2 seconds take the place of
  // the 300 ms that the table would give.
  fake_.on("GET", "/v1/short").reply(503).header("Retry-After", " +2 ").times(1).reply(200, "[1]");
  ASSERT_TRUE(get("v1/short"));
  EXPECT_EQ(fake_.count("GET", "/v1/short"), 2u);
  EXPECT_EQ(sleeps(), std::vector<std::chrono::nanoseconds>{2s});
}

// Both statuses would be retried for a GET. A write may have taken effect before its answer
// failed, so sending it again could do the work twice.
TEST_F(AppRequestTest, WritesAreNeverResent) {
  fake_.on("POST", "/v1/w").reply(503);
  fake_.on("PATCH", "/v1/w").reply(429);
  ASSERT_FALSE(send_app_request<Json>(build_app_request(fake_.base_url(), net::Method::post, "v1/w", "t")));
  ASSERT_FALSE(send_app_request<Json>(build_app_request(fake_.base_url(), net::Method::patch, "v1/w", "t")));
  EXPECT_EQ(fake_.count("POST", "/v1/w"), 1u);
  EXPECT_EQ(fake_.count("PATCH", "/v1/w"), 1u);
  EXPECT_TRUE(sleeps().empty());
}

// Asks the retry rule directly, without a transport. A duration means wait that long and send
// again; nullopt means the answer is final.
TEST(RetryDelay, FollowsMethodStatusRetryAfterAndTable) {
  using net::Method;
  struct Case {
    Method method;
    int status;
    std::optional<std::string_view> retry_after;
    // Retries already made: 0 asks about the first retry, and 3 finds the table used up.
    int retry;
    std::optional<std::chrono::nanoseconds> wait;
  };
  // Without a Retry-After, GET and HEAD answered 429 or 503 take the table's wait, while a POST or
  // a 500 is not retried. Whole seconds from 0 to 5 replace the table, with blanks around them and
  // a leading plus allowed; 6 and more end the retries. A date, a fraction, a negative number, a
  // lone plus or a number with too many digits is treated as if the header were missing, which
  // gives 300 ms here.
  const Case cases[] = {
      {Method::get, 429, std::nullopt, 0, 300ms},
      {Method::head, 503, std::nullopt, 1, 750ms},
      {Method::get, 503, std::nullopt, 2, 1875ms},
      {Method::get, 503, std::nullopt, 3, std::nullopt},
      {Method::post, 503, std::nullopt, 0, std::nullopt},
      {Method::get, 500, std::nullopt, 0, std::nullopt},
      {Method::get, 503, "5", 0, 5s},
      {Method::get, 503, "6", 0, std::nullopt},
      {Method::get, 503, "120", 0, std::nullopt},
      {Method::get, 503, "0", 0, 0s},
      {Method::get, 503, "\t3 ", 0, 3s},
      {Method::get, 503, "+3", 0, 3s},
      {Method::get, 503, "Wed, 21 Oct 2015 07:28:00 GMT", 0, 300ms},
      {Method::get, 503, "1.5", 0, 300ms},
      {Method::get, 503, "-1", 0, 300ms},
      {Method::get, 503, "+", 0, 300ms},
      {Method::get, 503, "99999999999999999999999", 0, 300ms},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retry_delay(c.method, c.status, c.retry_after, c.retry, 0.0), c.wait)
        << c.status << " " << c.retry_after.value_or("-") << " " << c.retry;
  }
  EXPECT_EQ(retry_delay(Method::get, 429, std::nullopt, 0, 7.0), 500ms);  // r is clamped
}

// Pins the sentence for the user and the log line together, because they treat the request id
// differently.
TEST_F(AppRequestTest, FailedAnswersGiveTheirSentenceAndOneLogLine) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> request_id;
    std::string text;
    std::string line;
  };
  // A usable message from the service comes first, trimmed and followed by its reference code; a
  // blank message or one that is a number gives way to a sentence for the status. The request id
  // joins the sentence for the 500 and 502 answers, but for the 404 it is only logged. An empty id
  // is logged as empty and left out of the sentence, and one with non-ASCII bytes counts as
  // missing in both. Statuses from 500 up are logged as WARN, the lower ones as INFO.
  const Case cases[] = {
      {500, "", "abc", "Vantrel couldn't finish that — try again in a moment (HTTP 500). (reference abc)",
       "WARN api GET /v1/e -> 500 (request abc)"},
      {400, R"({"error":{"message":"  Bad date ","reference_code":" R-9 "}})", std::nullopt,
       "Bad date (reference R-9)", "INFO api GET /v1/e -> 400"},
      {404, "", std::nullopt, "HTTP 404 Not Found", "INFO api GET /v1/e -> 404"},
      {404, "", "r1", "HTTP 404 Not Found", "INFO api GET /v1/e -> 404 (request r1)"},
      {500, "", "", "Vantrel couldn't finish that — try again in a moment (HTTP 500).",
       "WARN api GET /v1/e -> 500 (request )"},
      {502, R"({"error":{"message":"Down","reference_code":"P1"}})", "abc",
       "Down (reference P1) (reference abc)", "WARN api GET /v1/e -> 502 (request abc)"},
      {422, R"({"error":{"message":12}})", std::nullopt, "HTTP 422 Unprocessable Entity",
       "INFO api GET /v1/e -> 422"},
      {409, R"({"error":{"message":"   "}})", std::nullopt, "HTTP 409 Conflict", "INFO api GET /v1/e -> 409"},
      {499, "", std::nullopt, "HTTP 499 <unknown status code>", "INFO api GET /v1/e -> 499"},
      {500, "", "caf\xC3\xA9", "Vantrel couldn't finish that — try again in a moment (HTTP 500).",
       "WARN api GET /v1/e -> 500"},
  };
  for (const auto& c : cases) {
    support::LogCapture log;
    auto route = fake_.on("GET", "/v1/e");
    route.reply(c.status, c.body);
    // Set only when the case has an id, so that a missing header and an empty one remain two
    // different cases.
    if (c.request_id) route.header("X-Request-Id", *c.request_id);
    // The query is there to be dropped: the expected log lines end the path at "/v1/e".
    auto answer = get("v1/e?x=1");
    ASSERT_FALSE(answer) << c.status;
    EXPECT_EQ(answer.error().message, c.text);
    EXPECT_EQ(answer.error().status, c.status);
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line}) << c.text;
  }
}

TEST_F(AppRequestTest, ErrorAnswersGiveAtMost1000CharactersFromTheirFirstMebibyte) {
  const auto repeated = [](std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
  };
  // Puts the texts into the JSON as they are, so they must hold no quotes, backslashes or control
  // characters.
  const auto error_answer = [](const std::string& message, const std::string& code) {
    return R"({"error":{"message":")" + message + R"(","reference_code":")" + code + R"("}})";
  };
  const std::string busy = "Vantrel couldn't finish that — try again in a moment (HTTP 500).";
  struct Case {
    std::string body;
    std::string text;
    // Cases that are not about the id leave it at "q" and find "(reference q)" at the end of their
    // sentence.
    std::string request_id = "q";
  };
  // A text at its limit stays whole: 1000 times "é" is 2000 bytes but 1000 characters. One more
  // character and it becomes 999 plus the ellipsis, again 1000; the blanks around it are trimmed
  // and do not count. Message and reference code are cut separately, each at 1000. The message of
  // 2 MiB loses its closing quote and braces with the part that is not read, so it no longer
  // parses. A blank reference code adds nothing.
  const Case cases[] = {
      // Characters are counted, not bytes; a cut message ends in "…" and keeps its references.
      {error_answer(repeated("\u00e9", 1000), "R-1"),
       repeated("\u00e9", 1000) + " (reference R-1) (reference q)"},
      {error_answer(" " + repeated("\u00e9", 1001) + " ", "R-1"),
       repeated("\u00e9", 999) + "\u2026 (reference R-1) (reference q)"},
      {error_answer("m", repeated("c", 5000)),
       "m (reference " + repeated("c", 999) + "\u2026) (reference q)"},
      // Past the first MiB nothing is read, so the answer is no error answer the service's sentence
      // can come from.
      {error_answer(repeated("x", 2 << 20), "R-1"), busy + " (reference q)"},
      // The request id is cut the same way at 100 characters.
      {"", busy + " (reference " + repeated("r", 100) + ")", repeated("r", 100)},
      {"", busy + " (reference " + repeated("r", 99) + "\u2026)", repeated("r", 3000)},
      {error_answer(repeated("m", 1000), " "),
       repeated("m", 1000) + " (reference " + repeated("r", 99) + "\u2026)", repeated("r", 3000)},
  };
  for (const auto& c : cases) {
    support::LogCapture log;
    fake_.on("GET", "/v1/e").reply(500, c.body).header("X-Request-Id", c.request_id);
    auto answer = get("v1/e");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, c.text) << c.text.substr(0, 100);
    EXPECT_EQ(answer.error().status, 500);
    // The log line quotes the same id as the sentence.
    const auto reference = c.text.substr(c.text.rfind(" (reference ") + 12);
    // The last reference in the sentence is the request id, hence rfind; 12 is the length of "
    // (reference ". What remains is the id with its closing bracket, which also closes the log
    // line.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN api GET /v1/e -> 500 (request " + reference});
  }
}

// An answer without content is a success where any JSON will do, and a failure where the caller's
// type needs more.
TEST_F(AppRequestTest, SuccessfulAnswersDecodeOrSayTheShapeIsWrong) {
  support::LogCapture log;
  // A 204 carries no body on the wire; blanks and line breaks come with a 200.
  fake_.on("GET", "/v1/nothing").reply(204);
  fake_.on("GET", "/v1/empty").reply(200, " \r\n ");
  auto nothing = get("v1/nothing");
  ASSERT_TRUE(nothing) << nothing.error().message;
  // No body at all decodes to JSON null, and so does the body of blanks and line breaks below.
  EXPECT_TRUE(nothing->is_null());
  fake_.on("GET", "/v1/html").reply(200, "<html>");
  auto empty = get("v1/empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->is_null());
  auto html = get("v1/html");
  ASSERT_FALSE(html);
  EXPECT_TRUE(html.error().message.starts_with("unexpected response shape: ")) << html.error().message;
  // The service answered 200, but the failure carries no status: the decoding failed, not the
  // request.
  EXPECT_FALSE(html.error().status);

  // The same blank answer, now asked for as Data<Json>, is refused, and with a sentence other than
  // the one for a wrong shape.
  auto missing = send_app_request<records::Data<Json>>(
      build_app_request(fake_.base_url(), net::Method::get, "v1/empty", {}));
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().message.starts_with("unexpected response shape")) << missing.error().message;
  // Whatever these answers cause to be logged, the path of the request must not be in it.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("/v1/"), std::string::npos) << line;
}

TEST_F(AppRequestTest, UnreachableServiceIsLoggedTwice) {
  support::LogCapture log;
  // Read while the fake still runs; after stop() the address remains as a target that no longer
  // answers.
  const std::string base = fake_.base_url();
  fake_.stop();
  auto answer = send_app_request<Json>(build_app_request(base, net::Method::get, "v1/me?a=b", {}));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, kUnreachable);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  // The first line names the request, without its query "a=b"; the second gives the cause. The
  // wording of the cause comes from below this code, so only its beginning is compared.
  EXPECT_EQ(lines[0], "WARN api GET /v1/me -> unreachable");
  EXPECT_TRUE(lines[1].starts_with("WARN shell app service unreachable: ")) << lines[1];
}

// A time-out has its own sentence because the service may have received the request and still be
// at work, which the general sentence would not tell the user.
TEST_F(AppRequestTest, TimeoutNamesTheLimitAndLogsOnlyTheRequest) {
  support::LogCapture log;
  fake_.on("GET", "/v1/slow").reply(200, "{}").delay(3s);
  auto request = build_app_request(fake_.base_url(), net::Method::get, "v1/slow", {});
  // This limit runs on the real clock, which the sleep seam does not touch: 1 second against an
  // answer held back for 3. The number in the sentence is this limit.
  request.request.timeout = 1s;
  auto answer = send_app_request<Json>(std::move(request));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message,
            "The service did not answer within 1 seconds. It may still be working on it — check before "
            "sending again.");
  // One line only, where a service that cannot be reached gets a second one with the cause.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN api GET /v1/slow -> unreachable"});
  // The client gave up on its own clock; the fake may record the request a moment after that.
  EXPECT_TRUE(fake_.wait_for_count("GET", "/v1/slow", 1));
  // A time-out is not retried, even for a GET.
  EXPECT_EQ(fake_.count("GET", "/v1/slow"), 1u);
}

// The byte FF can occur neither in UTF-8 nor in JSON, so the body comes through only if nothing
// decodes or repairs it on the way.
TEST_F(AppRequestTest, RawAnswerKeepsTheBytes) {
  fake_.on("GET", "/v1/raw").reply(200, "not json \xFF");
  auto raw = send_app_request_raw(build_app_request(fake_.base_url(), net::Method::get, "v1/raw", "t"));
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, "not json \xFF");
}

TEST_F(AppRequestTest, UploadsPutTheBytesWithOnlyTheirContentType) {
  support::LogCapture log;
  // A loopback app service is what lets a plain-http loopback store through.
  ::setenv("TARNWICK_APP_API_URL", fake_.base_url().c_str(), 1);
  fake_.on("PUT", "/store/f").reply(201);
  // An empty file is still a complete upload: the PUT goes out with a length of 0, and the 201
  // counts as success.
  ASSERT_TRUE(upload_to_file_store("", fake_.base_url() + "/store/f?sig=1", "text/csv"));
  auto seen = fake_.last_request();
  EXPECT_EQ(seen->query, "sig=1");
  EXPECT_EQ(seen->headers.find("Content-Type"), "text/csv");
  EXPECT_EQ(seen->headers.find("Content-Length"), "0");
  // The file store is not the app service, so neither the app's own headers nor a token may go to
  // it.
  EXPECT_FALSE(seen->headers.contains("X-App-Platform"));
  EXPECT_FALSE(seen->headers.contains("Authorization"));

  // The store's refusal is passed on with its status after a single PUT; a 503 does not lead to a
  // second one here.
  fake_.on("PUT", "/store/g").reply(503);
  auto refused = upload_to_file_store("abc", fake_.base_url() + "/store/g", "text/plain");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The upload was refused (HTTP 503).");
  EXPECT_EQ(fake_.count("PUT", "/store/g"), 1u);

  // An address that cannot be parsed ends in the same sentence as a lost connection.
  auto bad = upload_to_file_store("abc", "not a url", "text/plain");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "The upload didn't go through — check your connection and try again.");
  const auto lines = log.lines();
  // The one line comes from the address that could not be parsed; the accepted upload and the one
  // refused with 503 log nothing.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("WARN shell file store unreachable: ")) << lines[0];

  // Anything but https without credentials gets no byte; plain http only on a local platform.
  fake_.clear_requests();
  struct Unsafe {
    std::string url;
    std::string app_service;
  };
  // In order: a loopback store over plain http while the app service is remote; a remote store
  // over plain http while the app service is local; a loopback store with a user name and password
  // in the address; and https with a user name alone.
  const Unsafe cases[] = {
      {fake_.base_url() + "/store/f", "https://api.example.test"},
      {"http://example.com/store/f", fake_.base_url()},
      {"http://u:p@127.0.0.1:" + std::to_string(fake_.port()) + "/store/f", fake_.base_url()},
      {"https://u@store.example.test/f", fake_.base_url()},
  };
  for (const auto& c : cases) {
    ::setenv("TARNWICK_APP_API_URL", c.app_service.c_str(), 1);
    auto unsafe = upload_to_file_store("abc", c.url, "text/plain");
    ASSERT_FALSE(unsafe) << c.url;
    EXPECT_EQ(unsafe.error().message, kUnsafeUploadAddress) << c.url;
  }
  ::unsetenv("TARNWICK_APP_API_URL");
  // The record was cleared before the loop, so an empty list means that not one of the four
  // uploads got as far as the fake.
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace vantrel::api
