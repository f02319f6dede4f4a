#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/app_session.hpp"
#include "context/asset_table.hpp"
#include "core/json/reader.hpp"
#include "features/email_preview/service.hpp"
#include "features/registry.hpp"
#include "net/http_client.hpp"
#include "platform/desktop_claim.hpp"
#include "platform/linux/gtk_host.hpp"
#include "platform/scratch_folder.hpp"
#include "scratch_desktop.hpp"
#include "shell/app_state.hpp"
#include "shell/restart.hpp"
#include "shell/run.hpp"
#include "shell/updater.hpp"
#include "support/child_processes.hpp"
#include "support/fake_platform.hpp"
#include "support/gtk_host.hpp"
#include "support/release_package.hpp"
#include "support/text_files.hpp"
#include "support/update_offer.hpp"
#include "support/x_server.hpp"
#include "support/xvfb.hpp"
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

using platform::PhysicalPosition;
using platform::PhysicalSize;
using testing::options_in;
using testing::start_on_embedded_interface;
using vantrel::testing::XServer;
using vantrel::testing::XWindow;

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

// A program restarted in place, or started just after another ended, opens the test's display the
// moment the last connection to it closed: the display takes it then, as a desktop session's does.
TEST(TestDisplay, TakesAConnectionTheMomentTheLastOneCloses) {
  if (!vantrel::testing::Xvfb::instance().running())
    GTEST_SKIP() << vantrel::testing::Xvfb::instance().problem();
  int refused = 0;
  for (int round = 0; round < 500; ++round) {
    const XServer server;
    if (!server.open()) ++refused;
  }
  EXPECT_EQ(refused, 0) << "of 500 connections, each opened as the one before it closed";
}

// A wait whose look at the state takes longer than its tick, as on a busy machine, leaves the loop
// room for work of a lower priority (the web engine's own among it), and ends.
TEST(TestDisplay, AWaitSlowerThanItsTickLeavesTheLoopRoom) {
  auto made = vantrel::testing::gtk_host_on_xvfb();
  if (!made) GTEST_SKIP() << vantrel::testing::Xvfb::instance().problem();
  auto& host = *made;
  auto ran = std::make_shared<bool>(false);
  int looks = 0;
  EXPECT_TRUE(vantrel::testing::run_until(
      host,
      [&] {
        // Asked for once the loop runs and the wait's ticks have begun.
        if (++looks == 2) host.post_after_events([ran] { *ran = true; });
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return *ran;
      },
      std::chrono::seconds(10)))
      << "the loop never came to work of a lower priority in " << looks << " looks";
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

// The update as the page drives it on the real window host. It checks, downloads, then installs,
// and a program started between the two sweeps beside the program folder: the package waits for its
// install. Then, while the server holds a download, the page cancels and at once checks again; the
// server lets the rest through only after both: the cancel holds, and nothing is installed.
TEST(DesktopWindow, ThePageDownloadsThenInstallsAndItsCancelHolds) {
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  auto made = vantrel::testing::gtk_host_on_xvfb();
  if (!made) GTEST_SKIP() << vantrel::testing::Xvfb::instance().problem();
  auto& host = *made;

  platform::testing::ScratchFolder scratch;
  vantrel::testing::FakePlatform fake;
  const vantrel::testing::MinisignSigner signer;
  const auto folder = scratch.path() / "lib" / "vantrel";
  std::filesystem::create_directories(folder);
  const auto program = [&] { return vantrel::testing::read_text(folder / "vantrel"); };
  const auto put_back_the_old_program = [&] { std::ofstream(folder / "vantrel") << "old"; };
  put_back_the_old_program();
  const std::string package =
      vantrel::testing::release_package("echo new\n").file("filler", std::string(600'000, 'f')).gzip();

  fake.on("GET", "/whole.tar.gz").reply(200, package);
  auto held = std::make_shared<vantrel::testing::FakeStream>();
  fake.on("GET", "/held.tar.gz").stream(200, held);
  net::HttpClient http;
  updater::Updater updater(http, vantrel::testing::update_settings(fake, signer, folder));

  std::vector<Answer> answers;
  const auto answered = [&](std::string_view name, size_t times = 1) {
    return size_t(std::count_if(answers.begin(), answers.end(),
                                [&](const Answer& a) { return a.name == name; })) >= times;
  };
  const auto last = [&](std::string_view name) {
    const auto found =
        std::find_if(answers.rbegin(), answers.rend(), [&](const Answer& a) { return a.name == name; });
    return found == answers.rend() ? std::string("no answer") : found->json;
  };
  std::optional<std::vector<std::string>> swept;
  std::string installed_program, rid;
  {
    Desktop desktop(host, options_in(scratch.path()));
    features::register_all_commands(desktop.commands());
    desktop.assemble();
    desktop.app().manage(updater);
    ASSERT_TRUE(start_on_embedded_interface(desktop));
    desktop.bridge()->set_answer_observer(
        [&](const std::string& window, const std::string& name, bool ok, const std::string& json) {
          host.post([&, window, name, ok, json] { answers.push_back({window, name, ok, json}); });
        });
    const auto page_calls = [&](const std::string& script) { ASSERT_TRUE(host.run_script("main", script)); };
    ASSERT_TRUE(vantrel::testing::run_until(host, [&] { return answered("get_state"); }))
        << "the page never loaded";

    vantrel::testing::offer_update(fake, signer, package, "/whole.tar.gz");
    page_calls(R"JS(window.__vantrel_invoke("plugin:updater|check", "{}");)JS");
    ASSERT_TRUE(vantrel::testing::run_until(host, [&] { return answered("plugin:updater|check"); }));
    page_calls(R"JS(window.__vantrel_invoke("plugin:updater|download", "{}");)JS");
    ASSERT_TRUE(vantrel::testing::run_until(host, [&] { return answered("plugin:updater|download"); }));
    swept = updater::remove_update_leftovers(folder);
    page_calls(R"JS(window.__vantrel_invoke("plugin:updater|install", "{}");)JS");
    ASSERT_TRUE(vantrel::testing::run_until(host, [&] { return answered("plugin:updater|install"); }));
    installed_program = program();

    put_back_the_old_program();
    vantrel::testing::offer_update(fake, signer, package, "/held.tar.gz");
    held->push(package.substr(0, package.size() / 2));
    page_calls(R"JS(window.__vantrel_invoke("plugin:updater|check", "{}");)JS");
    ASSERT_TRUE(vantrel::testing::run_until(host, [&] { return answered("plugin:updater|check", 2); }));
    rid = std::to_string(json::parse(last("plugin:updater|check")).value().at("rid").get<uint64_t>());
    page_calls(R"JS(window.__vantrel_invoke("plugin:updater|download_and_install", "{}");)JS");
    ASSERT_TRUE(vantrel::testing::run_until(host, [&] { return held->written() > 0; })) << "no download";
    page_calls(R"JS(window.__vantrel_invoke("plugin:resources|close", '{"rid":)JS" + rid + R"JS(}');
                    window.__vantrel_invoke("plugin:updater|check", "{}");)JS");
    ASSERT_TRUE(vantrel::testing::run_until(host, [&] { return answered("plugin:updater|check", 3); }));
    held->push(package.substr(package.size() / 2));
    held->finish();
    ASSERT_TRUE(
        vantrel::testing::run_until(host, [&] { return answered("plugin:updater|download_and_install"); }));
  }

  EXPECT_EQ(last("plugin:updater|download"), "null");
  EXPECT_EQ(swept, std::vector<std::string>{});
  EXPECT_EQ(last("plugin:updater|install"), "null");
  EXPECT_EQ(installed_program, vantrel::testing::answering_script("echo new\n"));
  EXPECT_EQ(last("plugin:resources|close"), "null");
  EXPECT_EQ(last("plugin:updater|download_and_install"), "\"The update download was cancelled.\"");
  EXPECT_EQ(program(), "old");
  std::vector<std::string> beside;
  for (const auto& entry : std::filesystem::directory_iterator(folder.parent_path()))
    beside.push_back(entry.path().filename().string());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{".vantrel-update.lock", "vantrel"}));
}

// --- The windows besides `main`: asked for through the bridge as the interface asks, and followed
// in what the X server shows of them and in the web processes their pages run in.

// What the pages heard, as they report it through the command `test_heard`; main thread only.
std::vector<std::string> heard;

void record_heard(std::string event) {
  heard.push_back(std::move(event));
}

size_t times_heard(const std::string& event) {
  return size_t(std::count(heard.begin(), heard.end(), event));
}

std::set<pid_t> web_processes() {
  std::set<pid_t> pids;
  for (const auto& child : vantrel::testing::children_of(::getpid()))
    if (child.name == "WebKitWebProces") pids.insert(child.pid);
  return pids;
}

// Every thread of this process, and `spinners` processes that only spin, on one processor of those this
// process may run on: what a shared machine's load does to the windows' thread and to the web processes
// it starts meanwhile, which run where it does. Until it goes, which ends the spinners and lets every
// thread run where it ran before.
class OneBusyProcessor {
 public:
  explicit OneBusyProcessor(int spinners) {
    CPU_ZERO(&before_);
    (void)::sched_getaffinity(0, sizeof before_, &before_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &before_)) continue;
      CPU_SET(cpu, &one);
      break;
    }
    place(one);
    const pid_t parent = ::getpid();
    for (int i = 0; i < spinners; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        // Ends with this process however it ends; until then only spins.
        (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(0);
        volatile unsigned long turns = 0;
        for (;;) {
          const unsigned long next = turns + 1;
          turns = next;
        }
      }
      if (pid > 0) spinners_.push_back(pid);
    }
  }
  OneBusyProcessor(const OneBusyProcessor&) = delete;
  OneBusyProcessor& operator=(const OneBusyProcessor&) = delete;
  ~OneBusyProcessor() {
    for (pid_t pid : spinners_) (void)::kill(pid, SIGKILL);
    for (pid_t pid : spinners_) (void)::waitpid(pid, nullptr, 0);
    place(before_);
  }

 private:
  static void place(const cpu_set_t& where) {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error))
      (void)::sched_setaffinity(std::stoi(task.path().filename().string()), sizeof where, &where);
  }

  cpu_set_t before_;
  std::vector<pid_t> spinners_;
};

// The desktop on the GTK host with the embedded interface, `main`'s page loaded and listening.
class SecondaryWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    made_ = vantrel::testing::gtk_host_on_xvfb();
    if (!made_) GTEST_SKIP() << vantrel::testing::Xvfb::instance().problem();
    x = std::make_unique<XServer>();
    ASSERT_TRUE(x->open());
    heard.clear();
    desktop_ = std::make_unique<Desktop>(host(), options_in(scratch_.path()));
    features::register_all_commands(desktop_->commands());
    desktop_->commands().sync("test_heard", record_heard, {"event"});
    desktop_->assemble();
    ASSERT_TRUE(start_on_embedded_interface(*desktop_));
    // Answers may be given on worker threads; the record is kept on the main thread.
    desktop_->bridge()->set_answer_observer(
        [&host = host(), called = called_](const std::string& window, const std::string&, bool, const std::string&) {
          host.post([called, window] { called->insert(window); });
        });
    ASSERT_TRUE(wait_until([&] { return has_called("main"); })) << "main's page never called";
    listen("main", "ulo:popup-gone");
  }
  void TearDown() override {
    desktop_.reset();
    made_.reset();
  }

  platform::WindowHost& host() { return *made_; }

  bool wait_until(const std::function<bool()>& done) { return vantrel::testing::run_until(host(), done); }

  // A command as `main`'s page calls it; the window commands answer at once.
  std::string call(const std::string& name, const std::string& payload = "{}") {
    std::string answer = "(no answer)";
    desktop_->bridge()->handle({"main", "vantrel://localhost/index.html", name, payload},
                               platform::CommandReply([&](bool ok, std::string json) {
                                 answer = ok ? json : "refused: " + json;
                               }));
    return answer;
  }

  // Makes the window's page report every `event` it hears, as "{event} {payload}", and waits until
  // it listens.
  void listen(const std::string& window, const std::string& event) {
    const std::string ready = "listening in " + window;
    ASSERT_TRUE(host().run_script(window, fmt::format(R"JS(
      window.__vantrel_listen("{0}", (p) =>
          window.__vantrel_invoke("test_heard", JSON.stringify({{ event: "{0} " + JSON.stringify(p) }})));
      window.__vantrel_invoke("test_heard", JSON.stringify({{ event: "{1}" }}));)JS",
                                                      event, ready)));
    ASSERT_TRUE(wait_until([&] { return times_heard(ready) == 1; })) << ready;
  }

  // Waits until the window's page has answered a call made after everything sent to it so far, so
  // that all it was sent before has been heard.
  void settle(const std::string& window) {
    const std::string mark = "settled " + std::to_string(++marks_);
    ASSERT_TRUE(host().run_script(
        window, fmt::format(R"JS(window.__vantrel_invoke("test_heard", '{{"event":"{}"}}');)JS", mark)));
    ASSERT_TRUE(wait_until([&] { return times_heard(mark) == 1; })) << mark << " in " << window;
  }

  // The web processes that are not in `before`.
  static std::set<pid_t> new_web_processes(const std::set<pid_t>& before) {
    std::set<pid_t> added;
    for (pid_t pid : web_processes())
      if (!before.contains(pid)) added.insert(pid);
    return added;
  }

  // What a test that waited in vain for web processes to end prints of those still there.
  static std::string describe_web_processes(const std::set<pid_t>& pids) {
    std::string said = std::to_string(pids.size());
    for (pid_t pid : pids) said += "\n" + vantrel::testing::describe_process(pid);
    return said;
  }

  std::optional<std::string> banner_label() const {
    for (const auto& label : made_->window_labels())
      if (label.starts_with("banner-")) return label;
    return std::nullopt;
  }

  // What the window's page reports as the value of the script expression `value` (a promise's too),
  // once it is a report `accepted` takes; nothing when no such report came within the bound. The page
  // is asked again once its last report is in, and every fiftieth look besides, in case a load of the
  // page dropped a question; what it last reported is kept in last_report.
  std::optional<std::string> page_report(const std::string& window, const std::string& value,
                                         const std::function<bool(const std::string&)>& accepted) {
    const std::string prefix = fmt::format("{} report {}: ", window, ++marks_);
    last_report = "(nothing)";
    size_t reports = 0, asked = 0;
    int looks = 0;
    std::optional<std::string> taken;
    wait_until([&] {
      for (; reports < heard.size(); ++reports) {
        if (!heard[reports].starts_with(prefix)) continue;
        last_report = heard[reports].substr(prefix.size());
        if (accepted(last_report)) taken = last_report;
      }
      if (taken) return true;
      const auto answered = size_t(std::count_if(
          heard.begin(), heard.end(), [&](const std::string& e) { return e.starts_with(prefix); }));
      if (answered < asked && ++looks % 50 != 0) return false;
      asked = answered + 1;
      (void)host().run_script(window, fmt::format(R"JS(Promise.resolve().then(() => ({})).then((value) =>
          window.__vantrel_invoke("test_heard", JSON.stringify({{ event: "{}" + value }}))))JS",
                                                  value, prefix));
      return false;
    });
    return taken;
  }

  bool page_reports(const std::string& window, const std::string& value, const std::string& expected) {
    return page_report(window, value, [&](const std::string& report) { return report == expected; })
        .has_value();
  }

  // Whether the window's page reports that it draws `view`: "{fragment} {heading}", from its own
  // address and the heading it drew.
  bool page_draws(const std::string& window, const std::string& view) {
    return page_reports(window, R"JS(location.hash + " " + (document.querySelector("main h2") ?
        document.querySelector("main h2").textContent : "(nothing drawn)"))JS",
                        view);
  }

  // Keeps the windows' thread busy, as a program taking one event after another is, until `done`
  // holds or 30 s have passed: its loop comes meanwhile to nothing the web engine left for later.
  // Whether `done` held.
  bool while_busy(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool met = false;
    std::function<void()> turn = [&] {
      met = done();
      if (met || std::chrono::steady_clock::now() > limit) return host().quit();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      host().post(turn);
    };
    host().post(turn);
    host().run();
    return met;
  }

  // Whether the window's page has called since forget_calls(label).
  bool has_called(const std::string& label) const { return called_->contains(label); }
  void forget_calls(const std::string& label) { called_->erase(label); }

  Desktop& desktop() { return *desktop_; }

  std::unique_ptr<XServer> x;
  std::string last_report;

 private:
  std::unique_ptr<platform::WindowHost> made_;
  platform::testing::ScratchFolder scratch_;
  std::unique_ptr<Desktop> desktop_;
  int marks_ = 0;
  std::shared_ptr<std::set<std::string>> called_ = std::make_shared<std::set<std::string>>();
};

TEST_F(SecondaryWindows, OpenShapeAndCloseAsAsked) {
  // A warmed popup, never shown, closes with its page and web process and tells `main` once; its web
  // process ends with its window, also while the program is too busy to come back to the engine.
  const auto before = web_processes();
  ASSERT_EQ(call("warm_ulo_window"), "null");
  ASSERT_TRUE(wait_until([&] { return has_called("ulo-popup"); })) << "the warmed popup's page never loaded";
  const auto popup_process = new_web_processes(before);
  ASSERT_EQ(popup_process.size(), 1u);
  EXPECT_EQ(call("close_app_window", R"({"label":"ulo-popup"})"), "null");
  ASSERT_TRUE(wait_until([&] { return !host().has_window("ulo-popup"); })) << "the popup stayed";
  EXPECT_TRUE(while_busy([&] { return !vantrel::testing::process_listed(*popup_process.begin()); }))
      << "the popup's web process stayed: " << describe_web_processes(popup_process);
  EXPECT_TRUE(wait_until([&] {
    return !host().has_window("ulo-popup") && x->titled("Ulo").empty() &&
           !vantrel::testing::process_listed(*popup_process.begin()) && times_heard("ulo:popup-gone null") == 1;
  })) << "popup still there: " << host().has_window("ulo-popup") << ", heard gone "
      << times_heard("ulo:popup-gone null") << " times";
  settle("main");
  EXPECT_EQ(times_heard("ulo:popup-gone null"), 1u);

  // A banner closed before it could reveal itself goes the same way, also on a busy machine, where
  // each look at the processes takes the windows' thread longer than the wait's tick.
  {
    const OneBusyProcessor busy(4);
    ASSERT_EQ(call("show_notification_banner", R"({"title":"Unseen"})"), "null");
    const auto unseen = banner_label();
    ASSERT_TRUE(unseen);
    EXPECT_EQ(call("close_app_window", fmt::format(R"({{"label":"{}"}})", *unseen)), "null");
    EXPECT_TRUE(wait_until([&] {
      return !host().has_window(*unseen) && x->titled("Notification").empty() &&
             new_web_processes(before).empty();
    })) << "the unrevealed banner stayed: window "
        << host().has_window(*unseen) << ", X windows " << x->titled("Notification").size()
        << ", earlier web processes still there "
        << std::ranges::count_if(before, vantrel::testing::process_listed) << " of " << before.size()
        << ", new web processes " << describe_web_processes(new_web_processes(before));
  }

  // Shown expanded at (40, 40), the popup collapses about its bottom-right corner and back.
  forget_calls("ulo-popup");
  x->move_pointer(40, 40);
  ASSERT_EQ(call("pop_out_ulo_window", R"({"grabX":0,"grabY":0,"collapsed":false})"), "true");
  const XWindow expanded{true, {40, 40}, {400, 600}}, collapsed{true, {362, 562}, {78, 78}};
  ASSERT_TRUE(wait_until([&] { return has_called("ulo-popup") && x->titled("Ulo") == std::vector{expanded}; }))
      << "popped out: " << ::testing::PrintToString(x->titled("Ulo"));
  listen("ulo-popup", "ulo:popup-shape");
  EXPECT_EQ(call("set_ulo_window_collapsed", R"({"collapsed":true})"), "null");
  EXPECT_TRUE(wait_until([&] {
    return x->titled("Ulo") == std::vector{collapsed} && times_heard("ulo:popup-shape true") == 1;
  })) << "collapsed: " << ::testing::PrintToString(x->titled("Ulo"));
  EXPECT_EQ(call("ulo_window_collapsed"), "true");
  EXPECT_EQ(call("set_ulo_window_collapsed", R"({"collapsed":true})"), "null");
  settle("ulo-popup");
  EXPECT_EQ(times_heard("ulo:popup-shape true"), 1u);
  EXPECT_EQ(x->titled("Ulo"), std::vector{collapsed});
  EXPECT_EQ(call("set_ulo_window_collapsed", R"({"collapsed":false})"), "null");
  EXPECT_TRUE(wait_until([&] {
    return x->titled("Ulo") == std::vector{expanded} && times_heard("ulo:popup-shape false") == 1;
  })) << "expanded: " << ::testing::PrintToString(x->titled("Ulo"));
  EXPECT_EQ(call("ulo_window_collapsed"), "false");

  // A banner shows itself in the first row and goes by itself, web process and all.
  const auto before_banner = web_processes();
  ASSERT_EQ(call("show_notification_banner", R"({"title":"Hello","body":"A new deal"})"), "null");
  const auto banner = banner_label();
  ASSERT_TRUE(banner);
  const XWindow first_row{true, {1450, 40}, {460, 116}};
  ASSERT_TRUE(wait_until([&] { return x->titled("Notification") == std::vector{first_row}; }))
      << "banner: " << ::testing::PrintToString(x->titled("Notification"));
  const auto banner_process = new_web_processes(before_banner);
  ASSERT_EQ(banner_process.size(), 1u);
  EXPECT_TRUE(wait_until([&] {
    return !host().has_window(*banner) && x->titled("Notification").empty() &&
           !vantrel::testing::process_listed(*banner_process.begin());
  })) << "the banner stayed";

  // An open app window asked for another board draws that board, where it was, as large as it was
  // and under its first title.
  ASSERT_EQ(call("open_app_window", R"({"label":"board-7","hash":"window=board&id=7","title":"Board 7"})"),
            "null");
  ASSERT_TRUE(
      wait_until([&] { return x->titled("Board 7").size() == 1 && x->titled("Board 7")[0].viewable; }));
  ASSERT_TRUE(page_draws("board-7", "#window=board&id=7 Board 7"));
  const auto board = x->titled("Board 7");
  EXPECT_EQ(
      call("open_app_window",
           R"({"label":"board-7","hash":"window=board&id=8","title":"Board 8","x":5,"y":5,"width":500})"),
      "null");
  EXPECT_TRUE(page_draws("board-7", "#window=board&id=8 Board 8"))
      << "the board window is at " << host().current_url("board-7").value_or("(no address)");
  EXPECT_EQ(host().current_url("board-7").value_or(""), "vantrel://localhost/index.html#window=board&id=8");
  EXPECT_EQ(x->titled("Board 7"), board);
  EXPECT_TRUE(x->titled("Board 8").empty());

  // Signing out closes every window but `main`: an app window, a sticky banner and the popup.
  ASSERT_EQ(call("show_notification_banner", R"({"title":"Stays","sticky":true})"), "null");
  ASSERT_TRUE(wait_until(
      [&] { return x->titled("Notification").size() == 1 && x->titled("Notification")[0].viewable; }));
  EXPECT_EQ(call("sign_out"), "null");
  EXPECT_TRUE(wait_until([&] {
    return host().window_labels() == std::vector<std::string>{"main"} && x->titled("Ulo").empty() &&
           x->titled("Board 7").empty() && x->titled("Notification").empty();
  })) << "left open: " << ::testing::PrintToString(host().window_labels());
  EXPECT_EQ(x->titled("Vantrel").size(), 1u);
}

// The heading of the page a window shows once its page stopped again and again, and the script that
// reports a page's heading.
constexpr const char* kStopped = "This window stopped working";
constexpr const char* kStoppedHeading = R"JS(document.querySelector("h1") ?
    document.querySelector("h1").textContent : "(no heading)")JS";

// --- Pages that go without their window: a web process that ends, a page left for another and
// brought back from the history. Signed in to a fake platform whose live changes the pages stream.
class PagesThatComeBack : public SecondaryWindows {
 protected:
  void SetUp() override {
    setenv("TARNWICK_APP_API_URL", fake.base_url().c_str(), 1);
    SecondaryWindows::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto state = lock_state(desktop().app());
    state->device_token = std::string(api::kLocalSession);
    state->app_access_token = "access";
    state->app_token_expiry = api::unix_now() + 3600;
    state->app_refresh_token = "refresh";
  }
  void TearDown() override {
    // A stream still open ends as the platform goes.
    fake.stop();
    SecondaryWindows::TearDown();
    unsetenv("TARNWICK_APP_API_URL");
  }

  // The platform's next answer to live changes: `first` as its first event, then keep-alives only
  // (for a minute), unless `quiet` leaves it to the test.
  std::shared_ptr<vantrel::testing::FakeStream> next_live_stream(const std::string& first,
                                                                 bool quiet = false) {
    auto live = std::make_shared<vantrel::testing::FakeStream>();
    if (!first.empty()) live->push(R"(data: {"tables":[")" + first + "\"]}\n\n");
    if (!quiet)
      for (int i = 0; i < 600; ++i) live->push(": keep-alive\n\n", std::chrono::milliseconds(100));
    fake.on("GET", "/v1/live").stream(200, live).header("Content-Type", "text/event-stream").times(1);
    return live;
  }

  // The window's page streams the platform's live changes, unless it holds that it already does (as a
  // page that started them once would), and reports each change as "{window} change {tables}".
  bool streams_changes(const std::string& window) {
    return page_reports(window,
                        fmt::format(R"JS((() => {{
      if (window.__test_streams) return "ready";
      window.__test_streams = true;
      window.__vantrel_listen("__channel:1", (p) => window.__vantrel_invoke("test_heard",
          JSON.stringify({{ event: "{} change " + p.tables.join() }})));
      window.__vantrel_invoke("live_changes", '{{"onEvent":"__CHANNEL__:1"}}');
      return "ready";
    }})())JS",
                                    window),
                        "ready");
  }

  // Whether the window shows a page of the application that answers: the answer to a command it
  // calls now reaches it.
  bool answers(const std::string& window) {
    return page_reports(
        window, R"JS(window.__vantrel_invoke("test_heard", '{"event":"asked"}').then(() => "answered"))JS",
        "answered");
  }

  // Kills the one web process that runs now and was not killed before, as the out-of-memory killer
  // does: the process of the only window's page, the window `main` the only one open. False when there
  // is not exactly one.
  bool kill_the_web_process() { return kill_one_of(web_processes()); }

  bool kill_one_of(std::set<pid_t> pids) {
    // No pid is 0 (nor below): kill() would take such a pid for a whole process group.
    std::erase_if(pids, [&](pid_t pid) { return pid <= 0 || killed_.contains(pid); });
    if (pids.size() != 1) {
      ADD_FAILURE() << "web processes to choose from: " << describe_web_processes(pids);
      return false;
    }
    killed_.insert(*pids.begin());
    return ::kill(*pids.begin(), SIGKILL) == 0;
  }

  // The web process that runs the window's page, which must have loaded: the one whose memory grows
  // by a block the page is made to fill and keep. Only the process that runs a page's scripts holds
  // what they made, however the engine gives pages their processes, and an idle page's process never
  // grows by as much; what runs when does not matter. 0 when not exactly one process grew by it.
  pid_t process_of(const std::string& window) {
    constexpr long kBlockMiB = 64;
    std::map<pid_t, long> before;
    for (pid_t pid : web_processes())
      if (!killed_.contains(pid)) before[pid] = vantrel::testing::memory_of(pid).resident_kib;
    // Kept as long as the page lives, so that the next block grows its process again.
    EXPECT_TRUE(page_reports(window, fmt::format(R"JS((() => {{
      (window.__test_blocks ||= []).push(new Uint8Array({} << 20).fill(1));
      return "filled";
    }})())JS",
                                                 kBlockMiB),
                             "filled"))
        << window << " never filled its block";
    std::set<pid_t> grown;
    std::string growths;
    for (const auto& [pid, kib] : before) {
      const long growth = vantrel::testing::memory_of(pid).resident_kib - kib;
      if (growth >= kBlockMiB * 1024 * 3 / 4) grown.insert(pid);
      growths += fmt::format(" {} by {} KiB;", pid, growth);
    }
    if (grown.size() != 1) {
      ADD_FAILURE() << "the web processes grew, as " << window << " filled a block of " << kBlockMiB
                    << " MiB:" << growths;
      return 0;
    }
    return *grown.begin();
  }

  // The web process started since `before` was listed, once it has started and waits for its page,
  // which the windows' thread, the one this waits on, would serve: none can load meanwhile. One killed
  // before it has started takes the engine down with it. Nothing when none came within the bound or
  // more than one did.
  std::optional<pid_t> process_waiting_for_its_page(const std::set<pid_t>& before) {
    std::optional<pid_t> found;
    const auto started = [](pid_t pid) {
      std::error_code error;
      bool dispatches = false;
      for (const auto& task : std::filesystem::directory_iterator(
               "/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        dispatches = dispatches || name == "EventDispatcher";
      }
      return dispatches && vantrel::testing::all_threads_sleep(pid);
    };
    wait_until([&] {
      const auto added = new_web_processes(before);
      if (added.empty()) return false;
      if (added.size() > 1) {
        ADD_FAILURE() << "web processes started for one page: " << describe_web_processes(added);
        return true;
      }
      const pid_t pid = *added.begin();
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      for (;;) {
        if (started(pid)) {
          found = pid;
          break;
        }
        if (!vantrel::testing::process_listed(pid) || std::chrono::steady_clock::now() > limit) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return true;
    });
    return found;
  }

  // Kills the window's web process until the window says it stopped, at most three times: once three
  // ends came within a minute, however long each reload took on this machine. Whether it said so.
  bool stop_window(const std::string& window) {
    for (int round = 0; round < 3; ++round) {
      if (!kill_one_of({process_of(window)})) return false;
      // The interface draws no such heading: until it says it stopped, the window loaded its page again.
      const auto heading = page_report(window, kStoppedHeading, [](const std::string&) { return true; });
      if (!heading) return false;
      if (*heading == kStopped) return true;
    }
    return false;
  }

  // Clicks the button of the window's page that says `text`, if it has one.
  bool click(const std::string& window, const std::string& text) {
    return host()
        .run_script(window, fmt::format(R"JS([...document.querySelectorAll("button")]
            .find((b) => b.textContent === "{}")?.click())JS",
                                        text))
        .has_value();
  }

  // Waits for the window's page to load again and call: its first call since forget_calls.
  bool loads_again(const std::string& window) {
    return wait_until([&] { return has_called(window); });
  }

  // A second start of the program, as the window's claim hands it over.
  void second_start() { answer_desktop_request(desktop().app(), platform::DesktopRequest::show); }

  vantrel::testing::FakePlatform fake;
  std::set<pid_t> killed_;
};

// A window whose web process is killed loads its page again at once, and the page that died has its
// platform connection closed; after three ends within a minute the window says what happened and
// offers to try again, which works, and so does a second start of the program. Another window does
// the same, also one whose page never loaded. A banner goes instead, and the main window, which draws
// its own title bar, can be closed from the page that says it stopped.
TEST_F(PagesThatComeBack, AWindowWhoseWebProcessEndsComesBack) {
  const auto first = next_live_stream("deals");
  ASSERT_TRUE(streams_changes("main"));
  ASSERT_TRUE(wait_until([&] { return times_heard("main change deals") == 1; }));

  forget_calls("main");
  ASSERT_TRUE(kill_the_web_process());
  ASSERT_TRUE(loads_again("main")) << "the window whose web process was killed never loaded its page again";
  EXPECT_TRUE(answers("main")) << "last reported: " << last_report;
  EXPECT_TRUE(wait_until([&] { return first->ended(); }))
      << "the dead page's platform connection stayed open";
  second_start();
  EXPECT_TRUE(answers("main")) << "after a second start: " << last_report;

  // Ends again and again: the window says what happened, and its button tries again.
  ASSERT_TRUE(stop_window("main")) << "after three ends in a row the window shows: " << last_report;
  forget_calls("main");
  ASSERT_TRUE(click("main", "Try again"));
  EXPECT_TRUE(loads_again("main")) << "trying again loaded nothing";
  EXPECT_TRUE(answers("main")) << "after trying again: " << last_report;

  // Saying so once more, the window comes back with a second start.
  ASSERT_TRUE(stop_window("main")) << last_report;
  forget_calls("main");
  second_start();
  EXPECT_TRUE(loads_again("main")) << "a second start left the window on the page that says it stopped";
  EXPECT_TRUE(answers("main")) << "after a second start: " << last_report;

  // An app window beside `main` comes back the same way.
  ASSERT_EQ(call("open_app_window", R"({"label":"board-7","hash":"window=board&id=7","title":"Board 7"})"),
            "null");
  ASSERT_TRUE(page_draws("board-7", "#window=board&id=7 Board 7"));
  forget_calls("board-7");
  ASSERT_TRUE(kill_one_of({process_of("board-7")}));
  EXPECT_TRUE(loads_again("board-7")) << "the board window never loaded its page again";
  EXPECT_TRUE(page_draws("board-7", "#window=board&id=7 Board 7")) << last_report;
  EXPECT_TRUE(answers("main")) << "main, after the board window's process ended: " << last_report;

  // A banner whose page ends again and again goes, as it goes when dismissed, even a sticky one, which
  // never goes by itself: the page that says it stopped would stay on top for good.
  ASSERT_EQ(call("show_notification_banner", R"({"title":"Stays","sticky":true})"), "null");
  const auto banner = banner_label();
  ASSERT_TRUE(banner);
  for (int end = 0; end < 3; ++end) {
    ASSERT_TRUE(loads_again(*banner)) << "the banner's page never loaded after " << end << " ends";
    const pid_t process = process_of(*banner);
    forget_calls(*banner);
    ASSERT_TRUE(kill_one_of({process}));
  }
  EXPECT_TRUE(wait_until([&] { return !host().has_window(*banner) && x->titled("Notification").empty(); }))
      << "the banner stopped three times stayed: window " << host().has_window(*banner) << ", X windows "
      << ::testing::PrintToString(x->titled("Notification"));

  // A window whose process ends again and again before its page could load comes back to its own
  // page when asked to try again.
  // Only that window loads meanwhile: each process started since the last one was killed is its.
  auto earlier = web_processes();
  ASSERT_EQ(call("open_app_window", R"({"label":"board-9","hash":"window=board&id=9","title":"Board 9"})"),
            "null");
  for (int end = 0; end < 3; ++end) {
    const auto started = process_waiting_for_its_page(earlier);
    ASSERT_TRUE(started) << "the window's page was not loaded again after " << end << " ends";
    earlier = web_processes();
    ASSERT_TRUE(kill_one_of({*started}));
  }
  ASSERT_TRUE(page_reports("board-9", kStoppedHeading, kStopped))
      << "the window stopped before its page loaded shows: " << last_report;
  ASSERT_TRUE(click("board-9", "Try again"));
  EXPECT_TRUE(page_draws("board-9", "#window=board&id=9 Board 9")) << "after trying again: " << last_report;

  // The main window draws its own title bar, and its close button with it: the page that says it
  // stopped offers one of its own, which closes it as that one does, the other windows along.
  ASSERT_TRUE(stop_window("main")) << last_report;
  ASSERT_TRUE(click("main", "Close"));
  // The loop ends as the last window goes.
  wait_until([&] { return host().window_labels().empty(); });
  EXPECT_EQ(host().window_labels(), std::vector<std::string>{}) << "left open by the stopped window's Close";
}

// A page left for another page of the application and brought back with the history's back button
// streams again: the platform's next change reaches it.
TEST_F(PagesThatComeBack, APageBroughtBackFromTheHistoryHearsThePlatform) {
  next_live_stream("first");
  ASSERT_TRUE(streams_changes("main"));
  ASSERT_TRUE(wait_until([&] { return times_heard("main change first") == 1; }));
  const auto page = host().current_url("main").value_or("");

  forget_calls("main");
  ASSERT_TRUE(host().run_script("main", R"JS(location.href = "index.html?away")JS"));
  ASSERT_TRUE(loads_again("main"));
  ASSERT_TRUE(page_reports("main", "location.search", "?away"));
  const auto back = next_live_stream("", true);
  ASSERT_TRUE(host().run_script("main", "history.back()"));
  ASSERT_TRUE(page_reports("main", "location.search", "")) << last_report;
  EXPECT_EQ(host().current_url("main").value_or(""), page);

  // Whatever the page brought back holds of its stream, it hears the platform's next change.
  ASSERT_TRUE(streams_changes("main"));
  back->push("data: {\"tables\":[\"after\"]}\n\n");
  EXPECT_TRUE(wait_until([&] { return times_heard("main change after") == 1; }))
      << "the page brought back never heard the platform's next change";
}

}  // namespace
}  // namespace vantrel::shell
