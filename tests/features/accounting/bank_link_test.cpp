/*
 * Links banks end to end: a command blocks on a worker thread while the test plays the browser
 * against the local page the command opened. The fixture takes over what the flow would draw from
 * outside, its random bytes, its clock and the browser, so the state is known and a deadline
 * passes without waiting. A linking test scripts the fake platform, starts the command, visits the
 * page, and collects the answer before it reads the requests sent.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "accounting_fixture.hpp"
#include "features/accounting/bank_link_flow.hpp"
#include "platform/url_opener.hpp"
#include "shell/links.hpp"

namespace vantrel::features::accounting::testing {
namespace {

using namespace std::chrono_literals;

// Every byte of the state is 0xab.
constexpr const char* kState = "abababababababababababababababab";

class BankLinks : public AccountingTest {
 protected:
  BankLinks() {
    shell::set_url_opener(opener);
    const auto base = std::chrono::steady_clock::now();
    // The clock stands still at base until skipped moves it, so 600 in skipped is ten minutes gone
    // at once. It captures this, which is why the destructor has to replace the seams before the
    // fixture is gone.
    set_bank_link_seams({[](unsigned char* bytes, std::size_t n) { std::fill(bytes, bytes + n, 0xab); },
                         [this, base] { return base + std::chrono::seconds(skipped.load()); }});
  }
  ~BankLinks() override {
    skipped = 1'000'000;  // a wait a failed check left behind runs out at once
    set_bank_link_seams({});
    shell::set_url_opener(nullptr);
  }

  // The address the flow opened in the browser, once it has.
  std::string opened_page() {
    // Gives up after 1000 naps of 10 ms, about ten seconds, and then yields an empty string
    // instead of hanging.
    for (int i = 0; i < 1000 && opener->opened().empty(); ++i) std::this_thread::sleep_for(10ms);
    return opener->opened().empty() ? std::string() : opener->opened().front();
  }

  int visit(const std::string& target) {
    const std::string page = opened_page();
    const auto port = std::stoi(page.substr(std::string("http://127.0.0.1:").size()));
    httplib::Client client("127.0.0.1", port);
    // The target goes out as the test spells it, so the + in First+Bank reaches the flow as a +;
    // the exchange body then shows it read as a space.
    client.set_url_encode(false);
    auto answer = client.Get(target);
    return answer ? answer->status : 0;
  }

  std::future<vantrel::testing::Answer> start(std::string command, std::string payload) {
    // A deferred launch would run the command only at get(), after visit had waited in vain for a
    // page.
    return std::async(std::launch::async, [this, command, payload] { return call(command, payload); });
  }

  std::shared_ptr<platform::RecordingUrlOpener> opener = std::make_shared<platform::RecordingUrlOpener>();
  std::atomic<int64_t> skipped{0};
};

TEST_F(BankLinks, APayoutBankIsLinkedThroughTheBrowser) {
  fake.on("POST", "/v1/accounting/me/payout-methods/plaid/link-token").reply(200, R"({"data":{"linkToken":"lt"}})");
  fake.on("POST", "/v1/accounting/me/payout-methods/plaid/exchange").reply(200, R"({"data":{"id":"m1"}})");
  auto linking = start("link_accounting_payout_bank", R"({"holderName":" Ana ","makeDefault":true})");
  const std::string page = opened_page();
  EXPECT_TRUE(page.starts_with("http://127.0.0.1:") && page.ends_with("/")) << page;
  // A return with another state gets 403 and leaves the flow waiting: the next visit still links,
  // and the exchange carries its token p, not q.
  EXPECT_EQ(visit("/plaid-done?state=cdcd&public_token=q&completed=true"), 403);
  EXPECT_EQ(visit(std::string("/plaid-done?state=") + kState + "&public_token=p&completed=true&institution_name=First+Bank"),
            200);
  EXPECT_EQ(linking.get().json, R"({"linked":true,"method":{"id":"m1"}})");
  EXPECT_EQ(sent_lines(),
            (std::vector<std::string>{
                "POST /v1/accounting/me/payout-methods/plaid/link-token {}",
                R"(POST /v1/accounting/me/payout-methods/plaid/exchange {"holderName":"Ana","institutionName":"First Bank","makeDefault":true,"plaidAccountId":"","publicToken":"p"})"}));
}

TEST_F(BankLinks, FlowsThatEndWithoutALinkExchangeNothing) {
  struct Case {
    const char* command;
    const char* payload;
    const char* hand_back;  // the browser's return; nullptr: the deadline passes instead
    const char* answer;
    std::vector<std::string> sent;
  };
  const std::string done = std::string("/plaid-done?state=") + kState;
  // Rows that hand back no public token make no exchange. For link, the item id "any" goes out
  // empty; for reconnect, completed=true alone counts as linked and queues a sync, with i/1
  // escaped to i%2F1. The last row does hand back a token, and its account_id stays out of the
  // exchange body.
  const Case cases[] = {
      {"link_accounting_payout_bank", R"({"holderName":"Ana","makeDefault":false})", "&error=Closed", R"({"linked":false})",
       {"POST /v1/accounting/me/payout-methods/plaid/link-token {}"}},
      {"link_accounting_payout_bank", R"({"holderName":"Ana","makeDefault":false})", nullptr, R"({"linked":false})",
       {"POST /v1/accounting/me/payout-methods/plaid/link-token {}"}},
      {"accounting_connection_action", R"({"itemId":"any","action":"link"})", "&completed=true", R"({"linked":false})",
       {R"(POST /v1/accounting/plaid-connections/link-token {"itemId":""})"}},
      {"accounting_connection_action", R"({"itemId":"i/1","action":"reconnect"})", "&completed=true",
       R"({"linked":true,"queued":{"n":1}})",
       {R"(POST /v1/accounting/plaid-connections/link-token {"itemId":"i/1"})", "POST /v1/accounting/plaid-connections/i%2F1/sync"}},
      {"accounting_connection_action", R"({"itemId":"","action":"link"})", "&public_token=p&institution_id=ins&account_id=a",
       R"({"item":{"n":1},"linked":true})",
       {R"(POST /v1/accounting/plaid-connections/link-token {"itemId":""})",
        R"(POST /v1/accounting/plaid-connections/exchange {"institutionId":"ins","institutionName":"","publicToken":"p"})"}},
  };
  fake.on("POST", "/v1/accounting/me/payout-methods/plaid/link-token").reply(200, R"({"data":{"linkToken":"lt"}})");
  fake.on("POST", "/v1/accounting/plaid-connections/link-token").reply(200, R"({"linkToken":"lt"})");
  fake.on("POST", "/v1/accounting/plaid-connections/exchange").reply(200, R"({"data":{"n":1}})");
  fake.on("POST", "/v1/accounting/plaid-connections/i%2F1/sync").reply(200, R"({"data":{"n":1}})");
  for (const auto& c : cases) {
    const std::string what = std::string(c.command) + " " + c.payload;
    fake.clear_requests();
    skipped = 0;
    auto flow = start(c.command, c.payload);
    if (c.hand_back) {
      EXPECT_EQ(visit(done + c.hand_back), 200) << what;
    } else {
      // The page is served once the wait, and its deadline, have begun.
      EXPECT_EQ(visit("/"), 200) << what;
      skipped = 600;
    }
    EXPECT_EQ(flow.get().json, c.answer) << what;
    EXPECT_EQ(sent_lines(), c.sent) << what;
    // The old opener still holds this row's address. Without a new one, opened_page would return
    // it at once and the next visit would go to the port of a finished flow.
    opener = std::make_shared<platform::RecordingUrlOpener>();
    shell::set_url_opener(opener);
  }
}

TEST_F(BankLinks, ALinkTokenThatIsNotThereOpensNoListener) {
  fake.on("POST", "/v1/accounting/me/payout-methods/plaid/link-token").reply(200, R"({"data":{"linkToken":""}})");
  EXPECT_EQ(call("link_accounting_payout_bank", R"({"holderName":"Ana","makeDefault":true})").json,
            R"("Plaid did not return a link token.")");
  opener->fail_with("No browser here.");
  fake.on("POST", "/v1/accounting/me/payout-methods/plaid/link-token").reply(200, R"({"data":{"linkToken":"t"}})");
  EXPECT_EQ(call("link_accounting_payout_bank", R"({"holderName":"Ana","makeDefault":true})").json,
            R"("No browser here.")");
  // The one entry is the second call's failed attempt; the first call, with its empty token,
  // stopped before the browser.
  EXPECT_EQ(opener->opened().size(), 1u);
}

}  // namespace
}  // namespace vantrel::features::accounting::testing
