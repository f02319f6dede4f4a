/*
 * Plays a whole mailbox connection within one process. The command posts a start request carrying
 * a return address, opens the consent link and waits for a visit to that address. The test reads
 * the address from the recorded request and visits it with its own HTTP client, which lets the
 * waiting command finish. The recording opener takes the place of the browser.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "core/json/reader.hpp"
#include "features/underwriting/commands.hpp"
#include "net/http_client.hpp"
#include "platform/url_opener.hpp"
#include "shell/links.hpp"
#include "support/feature_test.hpp"

namespace vantrel::features::underwriting {
namespace {

using namespace std::chrono_literals;
using vantrel::testing::Answer;

// The browser is played by the test: once the consent page is opened, it visits the return address
// the start request carried.
class ConnectMailbox : public vantrel::testing::FeatureTest<register_commands> {
 protected:
  // The opener is set through a free function and not held by the fixture alone, so the destructor
  // must unset it or later tests would still reach it.
  ConnectMailbox() { shell::set_url_opener(opener); }
  ~ConnectMailbox() override { shell::set_url_opener(nullptr); }

  // The command runs on another thread, so this polls up to 500 times at 10 ms, about five
  // seconds, until a link was opened. By then the start request has been recorded and its returnTo
  // can be read.
  std::string return_to() {
    for (int i = 0; i < 500 && opener->opened().empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(opener->opened().empty());
    for (const auto& r : fake.requests()) {
      if (r.path == "/v1/workspace/processor/google") {
        auto body = json::parse(r.body);
        if (body && body->contains("returnTo")) return (*body)["returnTo"].get<std::string>();
      }
    }
    ADD_FAILURE() << "no start request";
    return {};
  }

  void visit(const std::string& url) {
    net::Request request;
    request.url = url;
    EXPECT_TRUE(client.send(request).has_value()) << url;
  }

  std::shared_ptr<platform::RecordingUrlOpener> opener = std::make_shared<platform::RecordingUrlOpener>();
  net::HttpClient client;
};

TEST_F(ConnectMailbox, AConnectedHandBackIsTheAnswer) {
  fake.on("POST", "/v1/workspace/processor/google")
      .reply(200, R"({"data":{"authorizeUrl":"https://accounts.google.test/o"}})");
  // The command does not return until the return address is visited, so it needs its own thread.
  // The lambda holds references to the fixture, and get() below waits for it before the test ends.
  auto connect = std::async(std::launch::async,
                            [&] { return call("app_connect_processor_mailbox", R"({"address":" ops@x.com "})"); });
  const std::string back = return_to();
  EXPECT_EQ(back.rfind("http://127.0.0.1:", 0), 0u) << back;
  EXPECT_NE(back.find("/oauth/return"), std::string::npos) << back;
  // The return address already has a query, hence the ampersand. The answer is the decoded address
  // from the visit, not the padded one from the payload, which is sent on untrimmed.
  visit(back + "&connected=ops%40x.com");
  EXPECT_EQ(connect.get().json, R"("ops@x.com")");
  auto body = json::parse(fake.requests().front().body);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ((*body)["address"], " ops@x.com ");
}

TEST_F(ConnectMailbox, ASignInCodeIsNoConnection) {
  // The link is also accepted without the data wrapper used above.
  fake.on("POST", "/v1/workspace/processor/google").reply(200, R"({"authorizeUrl":"https://accounts.google.test/o"})");
  auto connect =
      std::async(std::launch::async, [&] { return call("app_connect_processor_mailbox", R"({"address":"a@x.com"})"); });
  visit(return_to() + "&code=c");
  EXPECT_EQ(connect.get().json, R"("The flow came back as a sign-in, not a connection.")");
}

TEST_F(ConnectMailbox, ALinkThatIsNotGooglesSignInOpensNothing) {
  // The link is refused before anything is opened, so nothing waits for a visit and the call can
  // run on this thread.
  fake.on("POST", "/v1/workspace/processor/google").reply(200, R"({"data":{"authorizeUrl":"ftp://x"}})");
  EXPECT_EQ(call("app_connect_processor_mailbox", R"({"address":"a@x.com"})").json,
            R"("The service did not return a Google sign-in link.")");
  EXPECT_TRUE(opener->opened().empty());
}

}  // namespace
}  // namespace vantrel::features::underwriting
