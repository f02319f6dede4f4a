/*
 * Runs the shell's start-up, command bridge, page serving, previews and updates end to end with a
 * headless host in place of real windows. The fixture builds a Desktop in a scratch folder, and
 * tests then act as a page: they invoke commands through the host and read back its windows,
 * events and answers. Events and queued commands reach a page only as the host's queue runs, so
 * such tests pump it before looking. The update tests add a local fake server and a signer, and
 * share the fixture's scratch folder as the install location. A few tests need no running shell
 * and build just the piece they check.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "context/asset_table.hpp"
#include "features/email_preview/service.hpp"
#include "features/registry.hpp"
#include "platform/headless/headless_host.hpp"
#include "platform/scratch_folder.hpp"
#include "shell/app_state.hpp"
#include "shell/run.hpp"
#include "shell/updater.hpp"
#include "support/fake_platform.hpp"
#include "support/minisign_signer.hpp"
#include "support/release_package.hpp"
#include "support/update_offer.hpp"

namespace vantrel::shell {
namespace {

using platform::HeadlessHost;
using platform::PhysicalSize;
namespace preview = features::email_preview;

constexpr const char* kElsewhere = "https://example.com/index.html";
constexpr const char* kPreviewPage = "email-preview://localhost/0123";

// Sends two messages rather than one, so that a test can check their order as well as their
// arrival.
void stream_numbers(Channel channel) {
  channel.send(Json(1));
  channel.send(Json(2));
}

// The whole start-up against the headless host: every window, command and event of the run is
// the host's record.
class DesktopRun : public ::testing::Test {
 protected:
  DesktopRun() {
    // One monitor with a 1920 by 1080 area, large enough for the 1350 by 850 main window that the
    // configuration asks for.
    host.set_monitors({platform::Monitor{"screen", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1080}}, 1}});
    DesktopOptions options;
    const auto root = scratch.path();
    // Points the home, data and state folders into the scratch folder, so a run neither reads nor
    // writes the user's own. Other names count as unset. The lambda holds its own copy of the path
    // and does not depend on this constructor's locals.
    options.environment = [root](std::string_view name) -> std::optional<std::string> {
      if (name == "HOME") return root.string();
      if (name == "XDG_DATA_HOME") return (root / "data").string();
      if (name == "XDG_STATE_HOME") return (root / "state").string();
      return std::nullopt;
    };
    desktop = std::make_unique<Desktop>(host, options);
    features::register_all_commands(desktop->commands());
    // The third argument names the payload key that carries the channel: a page sends
    // {"onEvent":"__CHANNEL__:7"} and the numbers come back to it as events named "__channel:7".
    desktop->commands().sync("test_stream", stream_numbers, {"onEvent"});
    desktop->assemble();
    preview::attach(*desktop);
    auto context =
        build_context_on_own_thread([] { return context::generate_context(context::embedded_assets()); });
    // EXPECT and not ASSERT, because a fatal assertion returns from its function and GoogleTest
    // does not allow that in a constructor.
    EXPECT_TRUE(context) << context.error().message;
    auto started = desktop->start(std::move(*context));
    EXPECT_TRUE(started) << started.error().message;
  }

  // Plays a page that invokes a command and waits for its answer. Use host.send_command instead
  // when the command cannot finish until the test does something else.
  HeadlessHost::PageAnswer call(const std::string& window, const std::string& name,
                                const std::string& payload = "{}", const std::string& page = {}) {
    return host.invoke(window, name, payload, page);
  }
  // A failed ASSERT here leaves only this helper; the calling test is marked as failed but runs
  // on.
  void open(const std::string& label) {
    platform::WindowSettings s;
    s.label = label;
    ASSERT_TRUE(host.create_window(s));
  }
  // Relies on the constructor having attached the previews to the desktop, which is what makes the
  // store available as application state.
  preview::PreviewStore& store() { return *desktop->app().try_state<preview::PreviewStore>(); }

  // Members are destroyed in reverse order: the desktop goes first, then the host it was built on,
  // and the scratch folder last, once nothing above it can still use its files.
  platform::testing::ScratchFolder scratch;
  HeadlessHost host;
  std::unique_ptr<Desktop> desktop;
};

TEST_F(DesktopRun, MainWindowFromTheConfiguration) {
  const auto* main = host.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->inner_size, (PhysicalSize{1350, 850}));
  EXPECT_EQ(main->settings.page, "index.html");
  EXPECT_EQ(main->title, "Vantrel");
  EXPECT_FALSE(main->settings.decorations);
  EXPECT_TRUE(main->visible);
  EXPECT_EQ(main->capture_protected, std::optional<bool>(true));
  // The request is below the configured minimum in both directions, so the window ends at 1000 by
  // 680 and not at 800 by 500.
  ASSERT_TRUE(host.set_inner_size("main", {800, 500}));
  EXPECT_EQ(host.window("main")->inner_size, (PhysicalSize{1000, 680}));
}

TEST_F(DesktopRun, PermissionTableThroughTheBridge) {
  struct Case {
    const char* window;
    const char* name;
    const char* page;
    bool ok;
    const char* json;  // checked when not null
  };
  // The answer depends on the command and on the page that asks. get_state succeeds for the main
  // window's own page but is refused for the same window once the page is kElsewhere. An unknown
  // plugin command gets the refusal text, while an unknown plain command is reported as not found.
  // Rows with a null json check only whether the call succeeded.
  const Case cases[] = {
      {"main", "plugin:window|set_size", "", false, "\"Command plugin:window|set_size not allowed by ACL\""},
      {"main", "plugin:process|exit", "", false, "\"Command plugin:process|exit not allowed by ACL\""},
      {"main", "plugin:opener|open_url", "", false, "\"Command plugin:opener|open_url not allowed by ACL\""},
      {"main", "plugin:nothing|here", "", false, "\"Command plugin:nothing|here not allowed by ACL\""},
      {"main", "plugin:app|version", "", true, "\"1.3.65\""},
      {"main", "no_such_command", "", false, "\"Command no_such_command not found\""},
      {"main", "get_crm_url", "", true, nullptr},
      {"main", "get_state", "", true, nullptr},
      {"main", "get_state", kElsewhere, false, "\"Command get_state not allowed by ACL\""},
      {"main", "plugin:window|show", kElsewhere, false, "\"Command plugin:window|show not allowed by ACL\""},
      {"main", "get_crm_url", kPreviewPage, false, "\"Command get_crm_url not allowed by ACL\""},
      {"main", "plugin:window|show", kPreviewPage, false,
       "\"Command plugin:window|show not allowed by ACL\""},
      {"main", "plugin:__CHANNEL__|fetch", kPreviewPage, false, nullptr},
  };
  for (const auto& c : cases) {
    const auto answer = call(c.window, c.name, "{}", c.page);
    EXPECT_EQ(answer.ok, c.ok) << c.name << " from " << c.page << ": " << answer.json;
    if (c.json) {
      EXPECT_EQ(answer.json, c.json) << c.name << " from " << c.page;
    }
  }
  const auto state = call("main", "get_state");
  // Only the start of the answer is compared, so fields added later in the state do not break this
  // test. A fresh scratch folder means nobody is signed in.
  EXPECT_TRUE(state.json.starts_with(R"({"signedIn":false,)")) << state.json;
}

TEST_F(DesktopRun, GrantedWindowCommandReachesTheHost) {
  open("page-home");
  // With no label in the payload the command acts on the calling window, so page-home closes
  // itself. The show call further down names page-deals and acts on that window from main.
  const auto answer = call("page-home", "plugin:window|close");
  EXPECT_TRUE(answer.ok) << answer.json;
  EXPECT_FALSE(host.has_window("page-home"));
  open("page-deals");
  EXPECT_TRUE(call("main", "plugin:window|show", R"({"label":"page-deals"})").ok);
  EXPECT_TRUE(
      call("main", "open_app_window", R"({"label":"page-reports","hash":"page-reports","title":"R"})").ok);
  EXPECT_TRUE(host.has_window("page-reports"));
}

TEST_F(DesktopRun, TitleBarCommandsMoveTheCallingWindow) {
  ASSERT_TRUE(call("main", "plugin:window|minimize").ok);
  EXPECT_TRUE(host.window("main")->minimized);
  // The same command is sent twice: the first call maximizes the window and the second restores
  // it.
  ASSERT_TRUE(call("main", "plugin:window|toggle_maximize").ok);
  EXPECT_TRUE(host.window("main")->maximized);
  ASSERT_TRUE(call("main", "plugin:window|toggle_maximize").ok);
  EXPECT_FALSE(host.window("main")->maximized);
  ASSERT_TRUE(call("main", "plugin:window|start_dragging").ok);
  EXPECT_EQ(host.window("main")->drags, 1);
}

TEST_F(DesktopRun, ServesItsOwnOriginOnly) {
  // The path is an application route and not a file name, yet it is answered with the HTML page
  // that holds the root element, so a page can be loaded at such an address.
  auto page = host.fetch("vantrel://localhost/settings", "main");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->content_type, "text/html");
  ASSERT_EQ(page->headers.size(), 1u);
  EXPECT_EQ(page->headers[0].first, "Content-Security-Policy");
  EXPECT_NE(page->body.find("<div id=\"root\">"), std::string::npos);
  // The scheme alone is not enough: the same scheme with a host other than localhost finds
  // nothing.
  EXPECT_EQ(host.fetch("vantrel://elsewhere/index.html", "main")->status, 404);
  EXPECT_FALSE(host.follow_link("main", "vantrel://localhost/index.html#page-home"));
}

// The page's own version is written into it by the build: the page and the shell agree.
TEST_F(DesktopRun, ThePageHoldsTheProgramsVersion) {
  const auto script = host.fetch("vantrel://localhost/assets/version.js", "main");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  // VANTREL_VERSION must be a string literal, since it is joined to its neighbours at compile
  // time. A page built for another version than the program fails here.
  EXPECT_NE(script->body.find("export const FRONTEND_VERSION = \"" VANTREL_VERSION "\";"), std::string::npos)
      << script->body;
  EXPECT_EQ(call("main", "plugin:app|version").json, "\"" VANTREL_VERSION "\"");
}

TEST_F(DesktopRun, EventsAndChannelsReachThePages) {
  open("page-home");
  // emit reaches both open windows and so gives two records, while emit_to gives one, for the
  // window it names.
  desktop->app().emit("tw:state", Json::object());
  desktop->app().emit_to("page-home", "tw:only", Json(true));
  EXPECT_TRUE(call("main", "test_stream", R"({"onEvent":"__CHANNEL__:7"})").ok);
  // Hands the posted events to the pages; the expected list is the order in which they were
  // posted, with the channel's messages going to the calling window alone.
  host.run_pending();
  using E = HeadlessHost::EmittedEvent;
  const std::vector<E> expected{{"main", "tw:state", "{}"},
                                {"page-home", "tw:state", "{}"},
                                {"page-home", "tw:only", "true"},
                                {"main", "__channel:7", "1"},
                                {"main", "__channel:7", "2"}};
  EXPECT_EQ(host.events(), expected);
}

// A stream's messages still on their way to the page when its session ends (posted, not yet given to
// the page on the windows' thread) are dropped: nothing of the ended session reaches the page after its
// sign-out. A stream the page starts afterwards, in the session that follows, reaches it.
TEST_F(DesktopRun, ChannelMessagesOfAnEndedSessionNeverReachThePage) {
  {
    // Sets up a signed-in session by hand, with an expiry as far off as the type allows so that
    // the token does not count as expired. The braces release the state's lock before the queue
    // runs.
    auto state = lock_state(desktop->app());
    state->device_token = "local-session";
    state->app_access_token = "access";
    state->app_token_expiry = std::numeric_limits<int64_t>::max();
  }
  // Delivers and then forgets what start-up posted, so that the events read below come from the
  // three commands alone.
  host.run_pending();
  host.clear_events();
  // The three commands are sent back to back without running the queue, so the messages of channel
  // 7 are still waiting when the sign-out is sent. Calling run_pending between them would deliver
  // those messages and the test would no longer cover the case.
  host.send_command("main", "test_stream", R"({"onEvent":"__CHANNEL__:7"})");
  host.send_command("main", "sign_out", "{}");
  host.send_command("main", "test_stream", R"({"onEvent":"__CHANNEL__:8"})");
  host.run_pending();
  std::vector<std::string> heard;
  for (const auto& event : host.events())
    if (event.name.starts_with("__channel:")) heard.push_back(event.name + " " + event.payload);
  // Both messages of channel 8 arrive in order and none of channel 7, so the sign-out drops what
  // was waiting without closing the way for later streams.
  const std::vector<std::string> expected{"__channel:8 1", "__channel:8 2"};
  EXPECT_EQ(heard, expected);
}

TEST_F(DesktopRun, PreviewsBelongToTheirWindowAndGoWithIt) {
  open("page-home");
  const auto made = call("main", "create_email_preview", R"({"html":"<p>x</p>","remoteImages":false})");
  ASSERT_TRUE(made.ok) << made.json;
  const std::string url = made.json.substr(made.json.find("\"url\":\"") + 7, 26 + 64);
  auto served = host.fetch(url, "main");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->body, "<p>x</p>");
  // The right address is not enough: a window that did not create the preview gets 404 for it.
  EXPECT_EQ(host.fetch(url, "page-home")->status, 404);
  ASSERT_TRUE(call("page-home", "create_email_preview", R"({"html":"y","remoteImages":true})").ok);
  EXPECT_EQ(store().size(), 2u);
  // Destroying page-home removes the one preview it made, so the count falls from 2 to 1 and
  // main's preview stays.
  ASSERT_TRUE(host.destroy("page-home"));
  EXPECT_EQ(store().size(), 1u);
  // The call comes from the main window but from the preview's own address, so content shown as a
  // preview cannot create further previews.
  const auto preview_page = call("main", "create_email_preview", R"({"html":"z","remoteImages":true})", url);
  EXPECT_EQ(preview_page.json, "\"Command create_email_preview not allowed by ACL\"");
}

TEST_F(DesktopRun, ClosingMainClosesEveryOtherWindow) {
  open("page-home");
  ASSERT_TRUE(call("main", "show_notification_banner", R"({"title":"t"})").ok);
  ASSERT_TRUE(call("main", "warm_ulo_window").ok);
  // Four windows are open by now. Closing page-home closes only itself and leaves three: main, the
  // notification banner and the popup. Closing main then takes the other two with it.
  ASSERT_TRUE(host.close("page-home"));
  EXPECT_TRUE(host.has_window("main"));
  EXPECT_EQ(host.window_labels().size(), 3u);
  ASSERT_TRUE(host.close("main"));
  EXPECT_TRUE(host.window_labels().empty());
}

TEST_F(DesktopRun, CaptureSwitchReachesEveryOpenWindowAndTheNextOnes) {
  ASSERT_TRUE(call("main", "show_notification_banner", R"({"title":"t"})").ok);
  // The banner is opened before the switch and the popup after it, which covers both a window that
  // must be changed and one that must start with the current setting.
  ASSERT_TRUE(call("main", "set_screen_capture_protection", R"({"protected":false})").ok);
  for (const auto& label : host.window_labels())
    EXPECT_EQ(host.window(label)->capture_protected, std::optional<bool>(false)) << label;
  ASSERT_TRUE(call("main", "warm_ulo_window").ok);
  EXPECT_EQ(host.window("ulo-popup")->capture_protected, std::optional<bool>(false));
  ASSERT_TRUE(call("main", "set_screen_capture_protection", R"({"protected":true})").ok);
  for (const auto& label : host.window_labels())
    EXPECT_EQ(host.window(label)->capture_protected, std::optional<bool>(true)) << label;
}

TEST(DesktopStart, SetupFailsWithoutADataFolder) {
  HeadlessHost host;
  DesktopOptions options;
  // Finds no variable at all, not even HOME, so there is nothing to derive a data folder from. The
  // start must return an error with that reason and not throw.
  options.environment = [](std::string_view) { return std::optional<std::string>(); };
  Desktop desktop(host, options);
  desktop.assemble();
  auto started = desktop.start(context::generate_context(context::embedded_assets()));
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().message.starts_with("no app data directory: ")) << started.error().message;
}

TEST(ContextThread, EightMebibyteStackAndTheFatalTexts) {
  size_t stack = 0;
  // The callback runs on the thread under test, so asking for pthread_self there reads that
  // thread's stack size and not the test's. It must come to 8 * 1024 * 1024, or 8388608 bytes.
  auto built = build_context_on_own_thread([&] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    return context::generate_context(context::embedded_assets());
  });
  ASSERT_TRUE(built);
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_EQ(built->config.identity.version, "1.3.65");

  // An exception on the context thread must not leave it, as that would end the process; it comes
  // back to the caller as an error with a fixed text.
  auto panicked =
      build_context_on_own_thread([]() -> context::ApplicationContext { throw std::runtime_error("x"); });
  ASSERT_FALSE(panicked);
  EXPECT_EQ(panicked.error().message, kContextPanicked);

  // A stack of 1 byte is below what the system accepts, so creating the thread fails and the
  // system's reason, "Invalid argument", ends the message.
  auto no_thread =
      build_context_on_own_thread([] { return context::generate_context(context::embedded_assets()); }, 1);
  ASSERT_FALSE(no_thread);
  EXPECT_EQ(no_thread.error().message, "unable to create thread with 8MiB stack: Invalid argument");
}

TEST(PreviewSweeper, PurgesExpiredPreviewsOnItsOwn) {
  preview::Instant now{};
  std::mutex mutex;
  // The store takes its time from this clock, so the test can jump ahead without waiting. The
  // sweeper reads it from another thread while the test changes it, which is why both sides take
  // the mutex.
  preview::PreviewStore store([&] {
    std::lock_guard lock(mutex);
    return now;
  });
  store.set_page_lookup([](std::string_view) { return std::optional<std::string>("vantrel://localhost/"); });
  ASSERT_TRUE(store.create("main", "x", false));
  // Declared after the store, the clock and the mutex, so it is destroyed before them, as its
  // thread uses all three.
  auto sweeper = preview::start_preview_sweeper(store, std::chrono::milliseconds(5));
  {
    std::lock_guard lock(mutex);
    // Moves the clock 300 seconds on, past the preview's life. The test itself never asks for a
    // purge, so only the sweeper can remove the preview.
    now += std::chrono::seconds(300);
  }
  // Waits in steps of 5 ms and gives up after 2000 of them, about 10 seconds, so a sweeper that
  // does nothing makes the test fail and not hang.
  for (int i = 0; i < 2000 && store.size() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(store.size(), 0u);
}

TEST_F(DesktopRun, TheMainPageChecksForAnUpdateAndInstallsItWithProgress) {
  vantrel::testing::FakePlatform fake;
  vantrel::testing::MinisignSigner signer;
  const auto folder = scratch.path() / "lib" / "vantrel";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "vantrel") << "old";
  const std::string package =
      vantrel::testing::release_package("echo new\n").file("filler", std::string(600'000, 'f')).gzip();
  fake.on("GET", "/pkg.tar.gz").reply(200, package);
  const std::string signature = signer.sign(package, minisign::Form::prehashed, "vantrel 1.4.0 linux-x86_64");
  // The update manifest in the form the updater reads: the package's address and signature stand
  // under the platform's key, and the signature text is base64-encoded. It has no date, which is
  // why the offer below shows null for it.
  Json manifest = {{"version", "1.4.0"},
                   {"notes", "Notes."},
                   {"platforms",
                    {{"linux-x86_64", {{"url", fake.base_url() + "/pkg.tar.gz"}, {"signature", encode_base64(signature)}}}}}};
  fake.on("GET", "/latest.json").reply(200, manifest.dump());
  net::HttpClient http;
  updater::Updater updater(http, vantrel::testing::update_settings(fake, signer, folder));
  desktop->app().manage(updater);

  const auto offer = call("main", "plugin:updater|check");
  EXPECT_EQ(offer.json,
            R"({"currentVersion":"1.3.65","date":null,"notes":"Notes.","rid":1,"version":"1.4.0"})");
  // Clears what came before, so the events read after the install belong to it.
  host.clear_events();
  const auto installed = call("main", "plugin:updater|download_and_install");
  EXPECT_EQ(installed.json, "null");
  std::ifstream program(folder / "vantrel");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(program), {}),
            vantrel::testing::answering_script("echo new\n"));

  // Progress went to the calling window alone, up to the whole package.
  std::vector<std::string> progress;
  for (const auto& event : host.events()) {
    if (event.name != "tw:update-progress") continue;
    EXPECT_EQ(event.window, "main");
    progress.push_back(event.payload);
  }
  ASSERT_GE(progress.size(), 2u);
  // Doubled braces are literal ones in a format string. For a package of 900 bytes the first
  // payload is {"downloaded":0,"total":900} and the last has 900 in both places, which {0} does by
  // using one argument twice.
  EXPECT_EQ(progress.front(), fmt::format(R"({{"downloaded":0,"total":{}}})", package.size()));
  EXPECT_EQ(progress.back(), fmt::format(R"({{"downloaded":{0},"total":{0}}})", package.size()));
  EXPECT_EQ(call("main", "plugin:updater|nothing").json, "\"Command plugin:updater|nothing not allowed by ACL\"");
}

// The page's cancel: "plugin:resources|close" with the offer's `rid` ends the download under way, whose
// call then fails with a sentence; nothing is left beside the program folder.
TEST_F(DesktopRun, ThePageCancelsADownloadByClosingItsOffer) {
  vantrel::testing::FakePlatform fake;
  vantrel::testing::MinisignSigner signer;
  const auto folder = scratch.path() / "lib" / "vantrel";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "vantrel") << "old";
  const std::string package = vantrel::testing::release_package("echo new\n").gzip();
  auto quiet = std::make_shared<vantrel::testing::FakeStream>();
  // The server sends half the package and leaves the stream open, so the download can neither
  // finish nor fail by itself and is still under way when the cancel comes.
  quiet->push(package.substr(0, package.size() / 2));
  fake.on("GET", "/pkg.tar.gz").stream(200, quiet);
  Json manifest = {
      {"version", "1.4.0"},
      {"platforms",
       {{"linux-x86_64",
         {{"url", fake.base_url() + "/pkg.tar.gz"}, {"signature", encode_base64(signer.sign(package))}}}}}};
  fake.on("GET", "/latest.json").reply(200, manifest.dump());
  net::HttpClient http;
  updater::Updater updater(http, vantrel::testing::update_settings(fake, signer, folder));
  desktop->app().manage(updater);

  ASSERT_TRUE(call("main", "plugin:updater|check").ok);
  host.clear_events();
  // Sent without waiting for the answer, since the install cannot end until this test cancels it.
  // The number returned finds the answer later among the page's answers.
  const uint64_t install = host.send_command("main", "plugin:updater|download_and_install", "{}");
  // Runs the windows' queue until the condition holds, sleeping only when nothing was pending. The
  // condition is asked once more at the end, so one met just at the deadline still counts.
  const auto until = [&](const auto& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      if (host.run_pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  };
  ASSERT_TRUE(until([&] { return !host.events().empty(); })) << "no progress";
  // A wrong number and a missing one are both refused and leave the download running; only closing
  // the open offer, number 1, cancels it.
  EXPECT_EQ(call("main", "plugin:resources|close", R"({"rid":2})").json, "\"There is no open update 2.\"");
  EXPECT_EQ(call("main", "plugin:resources|close", "{}").json,
            "\"invalid args `rid` for command `close`: command close missing required key rid\"");
  EXPECT_EQ(call("main", "plugin:resources|close", R"({"rid":1})").json, "null");

  const auto answer = [&]() -> const HeadlessHost::PageAnswer* {
    for (const auto& a : host.page_answers())
      if (a.call == install) return &a;
    return nullptr;
  };
  ASSERT_TRUE(until([&] { return answer() != nullptr; })) << "the install did not end";
  EXPECT_EQ(answer()->json, "\"The update download was cancelled.\"");
  std::vector<std::string> beside;
  for (const auto& entry : std::filesystem::directory_iterator(folder.parent_path()))
    beside.push_back(entry.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared. The lock file stays beside the program folder after an update; a partial download
  // must not.
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{".vantrel-update.lock", "vantrel"}));
  std::ifstream program(folder / "vantrel");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(program), {}), "old");
}

// Serves one signed package of version 1.4.0 for an update in `folder`, whose program is "old", and
// manages an updater for it; the package comes whole, or as `held` lets it through.
class DesktopUpdate : public DesktopRun {
 protected:
  // Must run before a test checks for an update, as it creates the updater. With a held stream the
  // first half of the package is ready at once, and the test has to push the second half and
  // finish the stream for the download to complete.
  void offer(std::shared_ptr<vantrel::testing::FakeStream> held = nullptr) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "vantrel") << "old";
    if (held) {
      held->push(package.substr(0, package.size() / 2));
      fake.on("GET", "/pkg.tar.gz").stream(200, held);
    } else {
      fake.on("GET", "/pkg.tar.gz").reply(200, package);
    }
    vantrel::testing::offer_update(fake, signer, package, "/pkg.tar.gz");
    updater.emplace(http, vantrel::testing::update_settings(fake, signer, folder));
    desktop->app().manage(*updater);
  }
  std::string program() const {
    std::ifstream file(folder / "vantrel");
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  std::vector<std::string> beside() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.parent_path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Runs the windows' queue until `done`, for a minute at most.
  template <class Done>
  bool until(const Done& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      if (host.run_pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }
  const HeadlessHost::PageAnswer* answer_to(uint64_t call) const {
    for (const auto& a : host.page_answers())
      if (a.call == call) return &a;
    return nullptr;
  }

  vantrel::testing::FakePlatform fake;
  vantrel::testing::MinisignSigner signer;
  net::HttpClient http;
  // Empty until offer() fills it. Declared after the HTTP client it is built on, so it is
  // destroyed first.
  std::optional<updater::Updater> updater;
  // The base fixture is built before these members, so its scratch folder already exists here. The
  // extra "lib" level gives the program folder a parent of its own, where beside() sees only what
  // an update puts there.
  const std::filesystem::path folder = scratch.path() / "lib" / "vantrel";
  // Built once, so that the bytes served and the bytes signed are the same.
  const std::string package =
      vantrel::testing::release_package("echo new\n").file("filler", std::string(600'000, 'f')).gzip();
};

// The page downloads, then installs: the package waits for its install through a program start's
// sweep. Each window's offer, download and package are its own: another window's page cannot close
// the offer, replace it with a check of its own, or install its package; a closed window's package
// goes.
TEST_F(DesktopUpdate, EachWindowDownloadsThenInstallsItsOwnOffer) {
  offer();
  open("second");
  EXPECT_EQ(call("main", "plugin:updater|install").json,
            "\"No update has been downloaded: download it first.\"");
  EXPECT_EQ(call("main", "plugin:updater|check").json,
            R"({"currentVersion":"1.3.65","date":null,"notes":"","rid":1,"version":"1.4.0"})");
  EXPECT_EQ(call("second", "plugin:resources|close", R"({"rid":1})").json, "\"There is no open update 1.\"");
  // Offer numbers run on across windows: the second window's first offer is 2, and main's offer 1
  // stays open beside it.
  EXPECT_EQ(call("second", "plugin:updater|check").json,
            R"({"currentVersion":"1.3.65","date":null,"notes":"","rid":2,"version":"1.4.0"})");
  EXPECT_EQ(call("main", "plugin:updater|download").json, "null");
  EXPECT_EQ(call("second", "plugin:updater|install").json,
            "\"No update has been downloaded: download it first.\"");
  EXPECT_EQ(program(), "old");

  // A program started now sweeps beside the program folder; the package is a live download's.
  EXPECT_EQ(updater::remove_update_leftovers(folder), std::vector<std::string>{});
  EXPECT_EQ(call("main", "plugin:updater|install").json, "null");
  EXPECT_EQ(program(), vantrel::testing::answering_script("echo new\n"));
  EXPECT_EQ(beside(), (std::vector<std::string>{".vantrel-update.lock", "vantrel"}));
  EXPECT_EQ(call("second", "plugin:resources|close", R"({"rid":2})").json, "null");

  // The second window's package goes with its window.
  EXPECT_EQ(call("second", "plugin:updater|download").json, "null");
  // Three entries: the lock file, the program folder and the package that waits for its install.
  // Destroying the window brings the count back to two.
  EXPECT_EQ(beside().size(), 3u);
  ASSERT_TRUE(host.destroy("second"));
  EXPECT_EQ(beside(), (std::vector<std::string>{".vantrel-update.lock", "vantrel"}));
}

// The page cancels and at once checks again while the server holds the download; the server then
// lets the rest through. The cancel holds: the download ends, and nothing is installed.
TEST_F(DesktopUpdate, ACancelFollowedAtOnceByACheckStopsTheDownload) {
  auto held = std::make_shared<vantrel::testing::FakeStream>();
  offer(held);
  ASSERT_TRUE(call("main", "plugin:updater|check").ok);
  host.clear_events();
  const uint64_t install = host.send_command("main", "plugin:updater|download_and_install", "{}");
  ASSERT_TRUE(until([&] { return !host.events().empty(); })) << "no progress";
  EXPECT_EQ(call("main", "plugin:resources|close", R"({"rid":1})").json, "null");
  // This check opens a new offer, number 2, while the cancelled download is still held by the
  // server. The new offer must not bring that download back to life.
  EXPECT_EQ(call("main", "plugin:updater|check").json,
            R"({"currentVersion":"1.3.65","date":null,"notes":"","rid":2,"version":"1.4.0"})");
  // Lets the whole package through, so the download could now complete. If the cancel had been
  // lost, the program would be the new one and not "old".
  held->push(package.substr(package.size() / 2));
  held->finish();
  ASSERT_TRUE(until([&] { return answer_to(install) != nullptr; })) << "the install did not end";
  EXPECT_EQ(answer_to(install)->json, "\"The update download was cancelled.\"");
  EXPECT_EQ(program(), "old");
  EXPECT_EQ(beside(), (std::vector<std::string>{".vantrel-update.lock", "vantrel"}));
}

}  // namespace
}  // namespace vantrel::shell
