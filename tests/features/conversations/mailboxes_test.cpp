/*
 * Checks how a mailbox is looked up, watched and connected through the fake platform. Status and
 * watch commands first read the mailbox list and match on provider and address; a change then
 * sends one more request. Connecting is a longer exchange: the command blocks on another thread
 * until the test, playing the browser, visits the loopback address sent in the start request, and
 * only then looks up the new connection and registers the mailbox.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "conversations_fixture.hpp"
#include "core/json/reader.hpp"
#include "net/http_client.hpp"
#include "platform/url_opener.hpp"
#include "shell/links.hpp"
#include "support/refusals.hpp"

namespace vantrel::features::conversations::testing {
namespace {

using namespace std::chrono_literals;

// The first mailbox has a slash in its id and a padded, mixed-case address. The second has no id
// and no connection_id, and its watching is text rather than a boolean.
constexpr const char* kMailboxes =
    R"({"data":[{"id":"m/1","address":" Ann@X.com ","provider":"Outlook","connection_id":"c1","watching":true,)"
    R"("last_synced_at":"","created_at":"t1"},{"address":"grant@x.com","provider":"gmail","watching":"yes"}]})";

TEST_F(ConversationsTest, MailboxStatusAndWatch) {
  fake.on("GET", "/v1/mailboxes").reply(200, kMailboxes);
  // Case and outer blanks are ignored when matching, yet the answer gives the address as stored
  // and the provider as asked.
  EXPECT_EQ(call("mailbox_status", R"({"provider":"outlook","email":"ann@x.com "})").json,
            R"({"provider":"outlook","connected":true,"email":" Ann@X.com ","reason":""})");
  // The mailbox is found, as its address shows, but with no connection and "yes" for watching it
  // does not count as connected.
  EXPECT_EQ(call("mailbox_status", R"({"provider":" GMAIL","email":"grant@x.com"})").json,
            R"({"provider":" GMAIL","connected":false,"email":"grant@x.com","reason":""})");
  // An empty email in the answer is what tells an unknown mailbox from one that is found but not
  // connected.
  EXPECT_EQ(call("mailbox_status", R"({"provider":"outlook","email":"nobody@x.com"})").json,
            R"({"provider":"outlook","connected":false,"email":"","reason":""})");
  // last_synced_at is empty, so updatedAt falls back to created_at, here t1.
  EXPECT_EQ(call("mailbox_watch", R"({"provider":"outlook","email":"ann@x.com"})").json,
            R"({"exists":true,"active":true,"expired":false,"expiresAt":"","updatedAt":"t1","processingMode":""})");
  EXPECT_EQ(call("mailbox_watch", R"({"provider":"outlook","email":"nobody@x.com"})").json,
            R"({"exists":false,"active":false,"expired":false,"expiresAt":"","updatedAt":"","processingMode":""})");

  // The id m/1 must be encoded as one path segment; a raw slash would address a different route.
  fake.on("DELETE", "/v1/mailboxes/m%2F1").reply(204, "");
  fake.clear_requests();
  EXPECT_EQ(call("set_mailbox_watch", R"({"provider":"outlook","email":"ann@x.com","enable":false})").json, "null");
  // Request 0 is the list read that turns the address into an id, and request 1 is the change
  // itself.
  ASSERT_EQ(fake.requests().size(), 2u);
  EXPECT_EQ(fake.requests()[1].method, "DELETE");

  fake.on("POST", "/v1/mailboxes").reply(200, "{}");
  fake.clear_requests();
  EXPECT_EQ(call("set_mailbox_watch", R"({"provider":"outlook","email":"ann@x.com","enable":true})").json, "null");
  ASSERT_EQ(fake.requests().size(), 2u);
  // The connection id is taken from the listed mailbox, since the caller does not supply one, and
  // the address goes out without the stored blanks.
  EXPECT_EQ(fake.requests()[1].body, R"({"address":"ann@x.com","connection_id":"c1","provider":"outlook"})");

  fake.clear_requests();
  // A listed mailbox without a connection cannot be switched on here, and without an id it cannot
  // be deleted. An unlisted one gets a third message. These calls stop after the list read, as the
  // loop below confirms.
  EXPECT_EQ(call("set_mailbox_watch", R"({"provider":"gmail","email":"grant@x.com","enable":true})").json,
            R"("grant@x.com came in through a domain-wide grant, so its monitoring is managed with that grant rather than here.")");
  EXPECT_EQ(call("set_mailbox_watch", R"({"provider":"gmail","email":"grant@x.com","enable":false})").json,
            R"("That mailbox id is empty.")");
  EXPECT_EQ(call("set_mailbox_watch", R"({"provider":"gmail","email":"x@x.com","enable":false})").json,
            R"("x@x.com is not connected — connect the mailbox first, a watch needs a credential.")");
  for (const auto& r : fake.requests()) EXPECT_EQ(r.method, "GET");
}

// Fixture for consents that finish on another thread: it records the opened page instead of
// showing it, and sends the browser's return request itself.
class Consents : public ConversationsTest {
 protected:
  Consents() { shell::set_url_opener(opener); }
  ~Consents() override { shell::set_url_opener(nullptr); }

  // The loopback address the browser returns to, once the consent page has been opened.
  std::string return_to() {
    // Waits up to 500 times 10 ms, about 5 seconds. The opened page is the signal that the start
    // request, which holds the return address, is already in the log.
    for (int i = 0; i < 500 && opener->opened().empty(); ++i) std::this_thread::sleep_for(10ms);
    for (const auto& r : fake.requests())
      if (r.path == "/v1/connections/start") return json::parse(r.body).value_or(Json())["returnTo"].get<std::string>();
    ADD_FAILURE() << "no consent started";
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

TEST_F(Consents, ConnectingRegistersTheConsentedAddress) {
  fake.on("POST", "/v1/connections/start").reply(200, R"({"data":{"redirectUrl":"https://provider.test/c"}})");
  // The Google entry has the same address and comes first, so the lookup must compare the provider
  // too. The Microsoft entry matches despite its blank and its case.
  fake.on("GET", "/v1/connections")
      .reply(200, R"({"data":[{"provider":"google","email":"ann@x.com","id":"g"},{"provider":" Microsoft","email":" ann@x.COM","id":"c1"}]})");
  fake.on("POST", "/v1/mailboxes").reply(200, "{}");
  // The command does not return until the consent comes back, so calling it on this thread would
  // leave nobody to visit the address.
  auto connect = std::async(std::launch::async, [&] { return call("connect_mailbox", R"({"provider":"outlook","email":"other"})"); });
  visit(return_to() + "&connected=microsoft%3A%20%20Ann%40X.com%20");
  EXPECT_EQ(connect.get().json, "null");
  // The consented address is registered, not the "other" passed in. The mailbox is saved as
  // outlook, while the consent was started for microsoft.
  EXPECT_EQ(fake.requests().back().body, R"({"address":"Ann@X.com","connection_id":"c1","provider":"outlook"})");
  EXPECT_EQ(json::parse(fake.requests().front().body).value_or(Json())["provider"], "microsoft");
}

TEST_F(Consents, AConnectionThatNeverArrivedIsNamed) {
  fake.on("POST", "/v1/connections/start").reply(200, R"({"data":{"redirectUrl":"https://provider.test/c"}})");
  fake.on("GET", "/v1/connections").reply(200, R"({"data":[{"provider":"microsoft","email":"ann@x.com"},{"provider":"microsoft","email":"ann@x.com","id":"c2"}]})");
  auto connect = std::async(std::launch::async, [&] { return call("connect_mailbox", R"({"provider":"outlook","email":""})"); });
  visit(return_to() + "&connected=microsoft%3AAnn%40X.com");
  // The first matching connection has no id, and the second entry, c2, is not tried in its place.
  // Without an id no mailbox is registered.
  EXPECT_EQ(connect.get().json,
            R"("Ann@X.com consented, but the connection did not reach this workspace — try Connect again.")");
  EXPECT_EQ(fake.count("POST", "/v1/mailboxes"), 0u);
}

TEST_F(ConversationsTest, AMailboxKindThisAppDoesNotConnect) {
  // The kind is compared as typed: "Outlook" is refused although "outlook" connects above, and the
  // message repeats the text with its leading blank.
  const vantrel::testing::Refusal refused[] = {
      {"connect_mailbox", R"({"provider":"Outlook","email":""})", "Outlook is not a mailbox this app connects."},
      {"connect_mailbox", R"({"provider":" gmail","email":""})", " gmail is not a mailbox this app connects."},
  };
  vantrel::testing::expect_refused_before_sending(table, app, fake, refused);
}

}  // namespace
}  // namespace vantrel::features::conversations::testing
