// A page's live-changes stream through the whole shell on the headless host: the bridge hands the
// command a channel back to the calling page, and each change reaches that page as a "__channel:{id}"
// event before the call's answer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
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

namespace vantrel::features::assistant {
namespace {

using platform::HeadlessHost;

TEST(LiveChangesOnTheHost, EachChangeReachesTheCallingPageInOrder) {
  vantrel::testing::FakePlatform fake;
  auto live = std::make_shared<vantrel::testing::FakeStream>();
  fake.on("GET", "/v1/live").stream(200, live).header("Content-Type", "text/event-stream");
  live->push("data: {\"tables\":[\"deals\"]}\n\n");
  live->push("data: {\"tables\":[\"rows\"]}\n\n");
  live->finish();
  setenv("TARNWICK_APP_API_URL", fake.base_url().c_str(), 1);

  platform::testing::ScratchFolder scratch;
  HeadlessHost host;
  shell::DesktopOptions options;
  const auto root = scratch.path();
  options.environment = [root](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return root.string();
    if (name == "XDG_DATA_HOME") return (root / "data").string();
    if (name == "XDG_STATE_HOME") return (root / "state").string();
    return std::nullopt;
  };
  shell::Desktop desktop(host, options);
  register_all_commands(desktop.commands());
  desktop.assemble();
  auto context = shell::build_context_on_own_thread([] { return context::generate_context(context::embedded_assets()); });
  ASSERT_TRUE(context) << context.error().message;
  ASSERT_TRUE(desktop.start(std::move(*context)));
  {
    auto state = shell::lock_state(desktop.app());
    state->device_token = std::string(api::kLocalSession);
    state->app_access_token = "access";
    state->app_token_expiry = api::unix_now() + 3600;
    state->app_refresh_token = "refresh";
  }
  platform::WindowSettings side;
  side.label = "side";
  ASSERT_TRUE(host.create_window(side));
  host.clear_events();

  const auto answer = host.invoke("side", "live_changes", R"({"onEvent":"__CHANNEL__:9"})");
  host.run_pending();
  unsetenv("TARNWICK_APP_API_URL");
  EXPECT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");
  using Message = HeadlessHost::ChannelMessage;
  const std::vector<Message> expected{{"side", 9, R"({"kind":"tables","tables":["deals"]})"},
                                      {"side", 9, R"({"kind":"tables","tables":["rows"]})"}};
  EXPECT_EQ(host.channel_messages(), expected);
  desktop.app().pool().drain();
}

}  // namespace
}  // namespace vantrel::features::assistant
