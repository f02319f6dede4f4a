// A page's live-changes stream through the whole shell on the headless host: the bridge hands the
// command a channel back to the calling page, each change reaches that page as a "__channel:{id}"
// event before the call's answer, and a stream ends with the page that started it and with the
// session it was started in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/app_session.hpp"
#include "context/asset_table.hpp"
#include "features/registry.hpp"
#include "platform/desktop_claim.hpp"
#include "platform/headless/headless_host.hpp"
#include "platform/scratch_folder.hpp"
#include "platform/unique_fd.hpp"
#include "shell/app_state.hpp"
#include "shell/restart.hpp"
#include "shell/run.hpp"
#include "support/fake_platform.hpp"
#include "support/invoke_process.hpp"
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

// The main window's page signs in and listens to the platform's changes; then the session ends: by the
// page's own sign-out, or by a runner's on the same data folder that the window is told of, or not told
// of (a runner out of its reach). The platform's connection closes soon after, no change the platform
// sends after the sign-out reaches the page, and the call answers as a stopped stream.
TEST_F(LiveChangesOnTheHost, AStreamEndsWithTheSessionItWasStartedIn) {
  enum class SignOut { by_the_page, by_a_runner_told, by_a_runner_untold };
  struct Case {
    const char* what;
    SignOut how;
  };
  const Case cases[] = {
      {"the page's own sign-out", SignOut::by_the_page},
      {"a runner's sign-out the window is told of", SignOut::by_a_runner_told},
      {"a runner's sign-out the window is not told of", SignOut::by_a_runner_untold},
  };
  fake.on("POST", "/v1/auth/signin")
      .reply(200, R"({"accessToken":"a0","refreshToken":"r0","expiresIn":3600})");
  fake.on("POST", "/v1/auth/refresh")
      .reply(200, R"({"accessToken":"a1","refreshToken":"r1","expiresIn":3600})");
  fake.on("GET", "/v1/me").reply(200, R"({"data":{"workspace_id":1,"member_id":2}})");
  fake.on("POST", "/v1/auth/signout").reply(200, "{}");
  const auto root = scratch.path();
  const std::vector<std::string> runner_environment{
      "HOME=" + root.string(), "XDG_DATA_HOME=" + (root / "data").string(),
      "XDG_STATE_HOME=" + (root / "state").string(), "TARNWICK_APP_API_URL=" + fake.base_url()};
  const auto answer_to = [&](uint64_t call) -> std::optional<HeadlessHost::PageAnswer> {
    for (const auto& answer : host.page_answers())
      if (answer.call == call) return answer;
    return std::nullopt;
  };
  // As the program's start-up does: a window told of another program's sign-out ends its session too.
  shell::set_session_ended_elsewhere_hook(api::end_session_in_memory);
  const auto signed_in = [&] {
    auto state = shell::lock_state(desktop->app());
    return state->device_token.has_value() && state->stored_session.has_value();
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t signing_in = host.send_command("main", "sign_in", R"({"email":"u@x.io","password":"pw"})");
    ASSERT_TRUE(serve_until([&] { return answer_to(signing_in) && signed_in(); }));

    auto live = std::make_shared<FakeStream>();
    live->push("data: {\"tables\":[\"before\"]}\n\n");
    fake.on("GET", "/v1/live").stream(200, live).header("Content-Type", "text/event-stream");
    const size_t heard = host.channel_messages().size();
    const uint64_t streaming = host.send_command("main", "live_changes", R"({"onEvent":"__CHANNEL__:3"})");
    ASSERT_TRUE(serve_until([&] { return host.channel_messages().size() == heard + 1; }));

    if (c.how == SignOut::by_the_page) {
      const uint64_t signing_out = host.send_command("main", "sign_out", "{}");
      ASSERT_TRUE(serve_until([&] { return answer_to(signing_out).has_value(); }));
    } else {
      const platform::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
      const pid_t runner =
          vantrel::testing::spawn_invoke({"sign_out"}, runner_environment, null.get(), null.get());
      ASSERT_GT(runner, 0);
      int status = 0;
      ASSERT_EQ(::waitpid(runner, &status, 0), runner);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      // Told, the window's claim hands the notice to the windows' thread.
      if (c.how == SignOut::by_a_runner_told) {
        host.post(
            [this] { shell::answer_desktop_request(desktop->app(), platform::DesktopRequest::signed_out); });
        ASSERT_TRUE(serve_until([&] { return !signed_in(); }));
      }
    }
    live->push("data: {\"tables\":[\"after\"]}\n\n");
    // The platform learns that its client went away at a write.
    for (int i = 0; i < 900; ++i) live->push(": keep-alive\n\n", std::chrono::milliseconds(100));
    EXPECT_TRUE(serve_until([&] { return live->ended(); })) << "the platform's connection is still open";
    const auto answered = serve_until([&] { return answer_to(streaming).has_value(); });
    EXPECT_TRUE(answered) << "the stream goes on";
    if (answered) {
      EXPECT_EQ(answer_to(streaming)->json, "null");
    }
    host.run_pending();
    const auto messages = host.channel_messages();
    for (size_t i = heard; i < messages.size(); ++i)
      EXPECT_EQ(messages[i].payload.find("after"), std::string::npos)
          << "a change of the ended session reached the page";
  }
}

}  // namespace
}  // namespace vantrel::features::assistant
