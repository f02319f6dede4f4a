#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/gtk_host.hpp"
#include "support/xvfb.hpp"
#include "context/asset_table.hpp"
#include "features/email_preview/service.hpp"
#include "features/registry.hpp"
#include "platform/linux/gtk_host.hpp"
#include "platform/scratch_folder.hpp"
#include "shell/app_state.hpp"
#include "shell/run.hpp"
#include "support/fake_platform.hpp"
#include "test_paths.hpp"

// GDK's own calls for the screenshot; the test needs no GTK headers for three functions.
extern "C" {
void* gdk_get_default_root_window();
void* gdk_pixbuf_get_from_window(void* window, int x, int y, int width, int height);
int gdk_pixbuf_save(void* pixbuf, const char* filename, const char* type, void** error, ...);
void g_object_unref(void* object);
}

namespace vantrel::shell {
namespace {

using platform::PhysicalSize;

struct Answer {
  std::string window;
  std::string name;
  bool ok = false;
  std::string json;
};

bool save_screenshot(platform::WindowHost& host, const std::filesystem::path& file) {
  auto position = host.outer_position("main");
  auto size = host.outer_size("main");
  if (!position || !size) return false;
  void* pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), position->x, position->y,
                                            static_cast<int>(size->width), static_cast<int>(size->height));
  if (!pixbuf) return false;
  std::filesystem::create_directories(file.parent_path());
  const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr) != 0;
  g_object_unref(pixbuf);
  return saved;
}

// The user's folders all inside a scratch folder.
DesktopOptions options_in(const std::filesystem::path& root) {
  DesktopOptions options;
  options.environment = [root](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return root.string();
    if (name == "XDG_DATA_HOME") return (root / "data").string();
    if (name == "XDG_STATE_HOME") return (root / "state").string();
    return std::nullopt;
  };
  return options;
}

bool start_on_embedded_interface(Desktop& desktop) {
  auto context = build_context_on_own_thread([] { return context::generate_context(context::embedded_assets()); });
  return context && desktop.start(std::move(*context));
}

// The real program's start-up on the real window host and the embedded interface: `main` opens,
// the page loads from the asset table, and its own calls come back answered through the bridge.
TEST(DesktopWindow, MainOpensOnTheInterfaceAndItsCallsAreAnswered) {
  // Drawn without GPU compositing, the page lands in the X window itself, where the screenshot of
  // the root window can see it.
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  auto made = vantrel::testing::gtk_host_on_xvfb();
  if (!made) GTEST_SKIP() << vantrel::testing::Xvfb::instance().problem();
  auto& host = *made;

  platform::testing::ScratchFolder scratch;
  const DesktopOptions options = options_in(scratch.path());

  std::vector<Answer> answers;
  PhysicalSize first_size, shrunk_size;
  std::function<void()> await_resize;
  bool shot = false;
  const auto screenshot = std::filesystem::path(VANTREL_BINARY_DIR) / "artifacts" / "desktop-main-window.png";
  {
    Desktop desktop(host, options);
    features::register_all_commands(desktop.commands());
    desktop.assemble();
    features::email_preview::attach(desktop);
    ASSERT_TRUE(start_on_embedded_interface(desktop));
    ASSERT_NE(desktop.bridge(), nullptr);
    desktop.bridge()->set_answer_observer(
        [&](const std::string& window, const std::string& name, bool ok, const std::string& json) {
          // Answers may be given on worker threads; the record is kept on the main thread.
          host.post([&, window, name, ok, json] {
            answers.push_back({window, name, ok, json});
            if (name != "get_state") return;
            first_size = *host.inner_size("main");
            (void)host.set_inner_size("main", {800, 500});
            // The window manager applies the new size when it gets to it: look again until it has.
            await_resize = [&] {
              shrunk_size = *host.inner_size("main");
              if (shrunk_size == first_size) {
                vantrel::testing::post_after(host, std::chrono::milliseconds(50), [&] { await_resize(); });
                return;
              }
              shot = save_screenshot(host, screenshot);
              host.quit();
            };
            await_resize();
          });
        });
    vantrel::testing::Watchdog watchdog(host);
    host.run();
    ASSERT_FALSE(watchdog.fired()) << "the page never called get_state; answers: " << answers.size();
  }

  const Answer* version = nullptr;
  const Answer* state = nullptr;
  for (const auto& a : answers) {
    if (a.name == "plugin:app|version") version = &a;
    if (a.name == "get_state") state = &a;
  }
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->window, "main");
  EXPECT_TRUE(state->ok) << state->json;
  EXPECT_TRUE(state->json.starts_with(R"({"signedIn":false,)")) << state->json;
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->json, "\"1.3.65\"");
  EXPECT_EQ(first_size, (PhysicalSize{1350, 850}));
  EXPECT_EQ(shrunk_size, (PhysicalSize{1000, 680}));
  EXPECT_TRUE(shot) << "no screenshot at " << screenshot;
}

// The sign-in form of the interface against a fake platform: typing and submitting signs in, and
// the page then shows the signed-in snapshot pushed to it.
TEST(DesktopWindow, TheSignInFormSignsIn) {
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  vantrel::testing::FakePlatform fake;
  fake.on("POST", "/v1/auth/signin").reply(200, R"({"accessToken":"a1","refreshToken":"r1","expiresIn":3600})");
  fake.on("POST", "/v1/auth/refresh").reply(200, R"({"accessToken":"a2","refreshToken":"r2","expiresIn":3600})");
  fake.on("GET", "/v1/me")
      .reply(200, R"({"data":{"workspace_id":5,"member_id":6,"workspace_name":"Acme","role":"admin"}})");
  setenv("TARNWICK_APP_API_URL", fake.base_url().c_str(), 1);
  auto made = vantrel::testing::gtk_host_on_xvfb();
  if (!made) GTEST_SKIP() << vantrel::testing::Xvfb::instance().problem();
  auto& host = *made;

  platform::testing::ScratchFolder scratch;
  const DesktopOptions options = options_in(scratch.path());

  std::vector<Answer> answers;
  std::string shown;
  bool typed = false, signed_in = false, shot = false;
  const auto screenshot = std::filesystem::path(VANTREL_BINARY_DIR) / "artifacts" / "desktop-signed-in.png";
  {
    Desktop desktop(host, options);
    features::register_all_commands(desktop.commands());
    desktop.assemble();
    ASSERT_TRUE(start_on_embedded_interface(desktop));
    desktop.bridge()->set_answer_observer(
        [&](const std::string& window, const std::string& name, bool ok, const std::string& json) {
          host.post([&, window, name, ok, json] {
            answers.push_back({window, name, ok, json});
            if (name == "get_state" && !typed) {
              typed = true;
              (void)host.run_script("main", R"JS(
                const form = document.querySelector("form.sign-in");
                form.querySelector("input[name=email]").value = "ada@example.test";
                form.querySelector("input[name=password]").value = "secret";
                form.requestSubmit();)JS");
            }
            if (name == "sign_in") {
              signed_in = true;
              // The page asks for the snapshot again; its answer is the one after the sign-in.
              (void)host.run_script("main", R"JS(
                window.__vantrel_invoke("get_state", "{}");)JS");
              return;
            }
            if (name == "get_state" && signed_in && !shot) {
              shot = save_screenshot(host, screenshot);
              auto state = lock_state(desktop.app());
              shown = state->device_token.value_or("");
              host.quit();
            }
          });
        });
    vantrel::testing::Watchdog watchdog(host);
    host.run();
    ASSERT_FALSE(watchdog.fired()) << "the sign-in never finished; answers: " << answers.size();
  }
  unsetenv("TARNWICK_APP_API_URL");

  const Answer* sign_in = nullptr;
  const Answer* last_state = nullptr;
  for (const auto& a : answers) {
    if (a.name == "sign_in") sign_in = &a;
    if (a.name == "get_state") last_state = &a;
  }
  ASSERT_NE(sign_in, nullptr);
  EXPECT_TRUE(sign_in->ok) << sign_in->json;
  ASSERT_NE(last_state, nullptr);
  EXPECT_TRUE(last_state->json.starts_with(R"({"signedIn":true,"sessionKind":"app",)")) << last_state->json;
  EXPECT_FALSE(shown.empty());
  ASSERT_TRUE(fake.last_request());
  EXPECT_EQ(fake.count("POST", "/v1/auth/signin"), 1u);
  EXPECT_TRUE(shot) << "no screenshot at " << screenshot;
}

}  // namespace
}  // namespace vantrel::shell
