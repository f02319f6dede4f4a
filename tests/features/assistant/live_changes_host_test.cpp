// A page's live-changes stream through the whole shell on the headless host: the bridge hands the
// command a channel back to the calling page, each change reaches that page as a "__channel:{id}"
// event before the call's answer, and a stream ends with the page that started it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/app_session.hpp"
#include "context/asset_table.hpp"
#include "features/registry.hpp"
#include "platform/headless/headless_host.hpp"
#include "platform/scratch_folder.hpp"
#include "shell/app_state.hpp"
#include "shell/run.hpp"
#include "support/fake_platform.hpp"
#include "support/wait.hpp"

namespace vantrel::features::assistant {
namespace {

using platform::HeadlessHost;
using vantrel::testing::FakeStream;

class LiveChangesOnTheHost : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TARNWICK_APP_API_URL", fake.base_url().c_str(), 1);
    shell::DesktopOptions options;
    const auto root = scratch.path();
    options.environment = [root](std::string_view name) -> std::optional<std::string> {
      if (name == "HOME") return root.string();
      if (name == "XDG_DATA_HOME") return (root / "data").string();
      if (name == "XDG_STATE_HOME") return (root / "state").string();
      return std::nullopt;
    };
    desktop.emplace(host, options);
    register_all_commands(desktop->commands());
    desktop->assemble();
    auto context =
        shell::build_context_on_own_thread([] { return context::generate_context(context::embedded_assets()); });
    ASSERT_TRUE(context) << context.error().message;
    ASSERT_TRUE(desktop->start(std::move(*context)));
    {
      auto state = shell::lock_state(desktop->app());
      state->device_token = std::string(api::kLocalSession);
      state->app_access_token = "access";
      state->app_token_expiry = api::unix_now() + 3600;
      state->app_refresh_token = "refresh";
    }
    platform::WindowSettings side;
    side.label = "side";
    ASSERT_TRUE(host.create_window(side));
    host.clear_events();
  }

  void TearDown() override {
    unsetenv("TARNWICK_APP_API_URL");
    // A stream the test left running ends as the platform goes.
    fake.stop();
    desktop->app().pool().drain();
  }

  // Runs the windows' queue until `done` holds; false when it still does not after the bound.
  bool serve_until(const std::function<bool()>& done) {
    return vantrel::testing::wait_until([&] {
      host.run_pending();
      return done();
    });
  }

  vantrel::testing::FakePlatform fake;
  platform::testing::ScratchFolder scratch;
  HeadlessHost host;
  std::optional<shell::Desktop> desktop;
};

TEST_F(LiveChangesOnTheHost, EachChangeReachesTheCallingPageInOrder) {
  auto live = std::make_shared<FakeStream>();
  fake.on("GET", "/v1/live").stream(200, live).header("Content-Type", "text/event-stream");
  live->push("data: {\"tables\":[\"deals\"]}\n\n");
  live->push("data: {\"tables\":[\"rows\"]}\n\n");
  live->finish();

  const auto answer = host.invoke("side", "live_changes", R"({"onEvent":"__CHANNEL__:9"})");
  host.run_pending();
  EXPECT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");
  using Message = HeadlessHost::ChannelMessage;
  const std::vector<Message> expected{{"side", 9, R"({"kind":"tables","tables":["deals"]})"},
                                      {"side", 9, R"({"kind":"tables","tables":["rows"]})"}};
  EXPECT_EQ(host.channel_messages(), expected);
}

// A platform that sends one change and then only keep-alives: each page of a window that reloads
// starts the stream again (on the same channel number, as a new page counts from the start). After
// three reloads only the last page's platform connection is open, and closing the window closes
// that one too, whatever the platform still sends.
TEST_F(LiveChangesOnTheHost, AStreamEndsWithThePageThatStartedIt) {
  constexpr int kPages = 4;
  std::vector<std::shared_ptr<FakeStream>> streams;
  auto route = fake.on("GET", "/v1/live");
  for (int page = 0; page < kPages; ++page) {
    auto live = std::make_shared<FakeStream>();
    live->push("data: {\"tables\":[\"page" + std::to_string(page) + "\"]}\n\n");
    for (int i = 0; i < 600; ++i) live->push(": keep-alive\n\n", std::chrono::milliseconds(100));
    route.stream(200, live).header("Content-Type", "text/event-stream").times(1);
    streams.push_back(std::move(live));
  }
  const auto open = [&] {
    int count = 0;
    for (const auto& live : streams) count += live->ended() ? 0 : 1;
    return count;
  };

  for (int page = 0; page < kPages; ++page) {
    if (page > 0) {
      ASSERT_TRUE(host.reload("side"));
    }
    host.send_command("side", "live_changes", R"({"onEvent":"__CHANNEL__:1"})");
    ASSERT_TRUE(serve_until([&] { return host.channel_messages().size() == size_t(page) + 1; }))
        << "page " << page << " got no change";
  }
  EXPECT_TRUE(serve_until([&] { return open() == 1; })) << open() << " platform connections open";
  EXPECT_FALSE(streams.back()->ended());
  // Each earlier page's call was answered as a stream that was stopped, and no page heard another's.
  EXPECT_TRUE(serve_until([&] { return host.page_answers().size() == kPages - 1; }));
  for (const auto& answer : host.page_answers()) EXPECT_EQ(answer.json, "null");
  for (int page = 0; page < kPages; ++page) {
    EXPECT_EQ(host.channel_messages()[page].payload,
              R"({"kind":"tables","tables":["page)" + std::to_string(page) + R"("]})");
  }

  ASSERT_TRUE(host.close("side"));
  EXPECT_TRUE(serve_until([&] { return open() == 0; })) << "the closed window's stream is still open";
  EXPECT_EQ(host.channel_messages().size(), size_t(kPages));
}

}  // namespace
}  // namespace vantrel::features::assistant
