/*
 * Drives the window commands by name with JSON payloads and checks both the JSON answer and the
 * effect on a headless host. The fixture registers the commands in a table and binds the host to
 * the app. A call then goes through the table, acts on the host, and the test reads windows, page
 * addresses and emitted events back from it. Grab points and created sizes are logical, while the
 * host reports physical pixels, so tests that raise the monitor scale rest on that conversion.
 */
#include "shell/window_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/headless/headless_host.hpp"
#include "shell/screen_capture.hpp"
#include "support/invoke.hpp"

namespace vantrel::shell {
namespace {

using platform::HeadlessHost;
using platform::Monitor;
using platform::PhysicalPosition;
using platform::PhysicalSize;

// Both rectangles are equal and start at the origin, so the positions a test expects depend only
// on size and scale.
Monitor monitor(uint32_t width, uint32_t height, double scale) {
  return Monitor{"screen", {{0, 0}, {width, height}}, {{0, 0}, {width, height}}, scale};
}

class WindowCommands : public ::testing::Test {
 protected:
  // The default monitor has scale 1, where logical and physical numbers coincide. Tests about
  // scaling replace it before they create a window.
  WindowCommands() {
    register_window_commands(table);
    bind_window_host(app, &host);
    host.set_monitors({monitor(1920, 1080, 1)});
  }
  // This body runs before any member is destroyed, so the app drops its pointer while the host
  // still exists.
  ~WindowCommands() override { bind_window_host(app, nullptr); }

  vantrel::testing::Answer call(const std::string& name, const std::string& payload,
                                const std::string& caller = "main") {
    // The caller is the label of the window the command counts as coming from. Some commands act
    // on that window or decide by its label.
    return vantrel::testing::invoke(table, app, name, payload, caller);
  }
  // The size is logical and the position physical. A failed ASSERT here leaves only this helper,
  // and the calling test goes on.
  void make_window(const std::string& label, PhysicalPosition at = {100, 100}) {
    platform::WindowSettings s;
    s.label = label;
    s.inner_size = {800, 600};
    ASSERT_TRUE(host.create_window(s));
    ASSERT_TRUE(host.set_position(label, at));
  }
  std::vector<HeadlessHost::EmittedEvent> events_named(const std::string& name) {
    std::vector<HeadlessHost::EmittedEvent> out;
    for (const auto& e : host.events())
      if (e.name == name) out.push_back(e);
    return out;
  }

  // Declared before the app, so it is destroyed after it: the app holds a pointer to this host.
  HeadlessHost host;
  App app;
  CommandTable table;
};

TEST_F(WindowCommands, LabelRule) {
  // One label for each way to fail: one character over the limit of 64, empty, an upper-case
  // letter, an underscore, a space. The accepted pair below includes the full 64.
  const std::string refused[] = {std::string(65, 'a'), "", "Abc", "a_b", "a b"};
  for (const auto& label : refused) {
    auto answer = call("open_app_window", R"({"label":")" + label + R"(","hash":"","title":"t"})");
    // The answer is itself a JSON string, so the quotes around the label arrive escaped.
    EXPECT_EQ(
        answer.json,
        "\"\\\"" + label + "\\\" is not a usable window label — lowercase letters, digits and dashes only.\"")
        << label;
  }
  for (const auto& label : {std::string("a-1"), std::string(64, 'z')}) {
    EXPECT_TRUE(call("open_app_window", R"({"label":")" + label + R"(","hash":"","title":"t"})").ok) << label;
    EXPECT_TRUE(host.has_window(label));
  }
}

TEST_F(WindowCommands, OpenAppWindowSettingsAndExistingWindowBroughtForward) {
  // The hash loses its blanks and both leading # signs before a single # joins it to the page.
  // Width 100 and height 390 are each raised to the minimum, 320 and 400, while the negative x is
  // kept.
  ASSERT_TRUE(
      call(
          "open_app_window",
          R"({"label":"page-reports","hash":"  ##page-reports ","title":"Reports","x":-40,"y":30,"width":100,"height":390})")
          .ok);
  const auto* w = host.window("page-reports");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->settings.page, "index.html#page-reports");
  EXPECT_EQ(w->title, "Reports");
  EXPECT_EQ(w->inner_size, (PhysicalSize{320, 400}));
  EXPECT_EQ(w->outer_position, (PhysicalPosition{-40, 30}));
  EXPECT_FALSE(w->settings.decorations);
  EXPECT_EQ(w->min_inner_size, (platform::LogicalSize{320, 400}));
  EXPECT_EQ(w->capture_protected, std::optional<bool>(screen_capture_protected()));

  // An x without a y sets no position at all, a bare # leaves no fragment, and the missing sizes
  // fall back to 1100 x 760.
  ASSERT_TRUE(call("open_app_window", R"({"label":"centred","hash":"#","title":"c","x":5})").ok);
  EXPECT_EQ(host.window("centred")->settings.page, "index.html");
  EXPECT_FALSE(host.window("centred")->settings.position.has_value());
  EXPECT_EQ(host.window("centred")->inner_size, (PhysicalSize{1100, 760}));

  // Hidden and minimized at once, the window must be shown, restored and focused by the second
  // request. The new title and width are ignored because they apply only on creation.
  ASSERT_TRUE(host.hide("page-reports"));
  host.window("page-reports")->minimized = true;
  EXPECT_EQ(
      call("open_app_window", R"({"label":"page-reports","hash":"x","title":"Other","width":2000})").json,
      "null");
  EXPECT_TRUE(host.window("page-reports")->visible);
  EXPECT_FALSE(host.window("page-reports")->minimized);
  EXPECT_TRUE(host.window("page-reports")->focused);
  EXPECT_EQ(host.window("page-reports")->title, "Reports");
  EXPECT_EQ(host.window("page-reports")->inner_size, (PhysicalSize{320, 400}));
  EXPECT_EQ(host.window("page-reports")->outer_position, (PhysicalPosition{-40, 30}));
  // The answer stands for the view asked for: the reused window draws it.
  EXPECT_EQ(host.window("page-reports")->url, "vantrel://localhost/index.html#x");

  // The same view again leaves the page as it is, an address the page gave itself included.
  ASSERT_TRUE(host.navigate("page-reports", "vantrel://localhost/index.html?build=2#x"));
  // With its blank and # removed, the hash equals the fragment already in the address. A
  // navigation here would lose the build=2 query.
  EXPECT_EQ(call("open_app_window", R"({"label":"page-reports","hash":" #x","title":"Reports"})").json,
            "null");
  EXPECT_EQ(host.window("page-reports")->url, "vantrel://localhost/index.html?build=2#x");
}

TEST_F(WindowCommands, TearOutOnlyOnceTheCursorHasLeftTheCallingWindow) {
  make_window("main", {100, 200});  // 800 x 600
  const std::string tear = R"({"label":"record-deals-1","hash":"window=record","title":"Deal"})";
  // The two extreme pixels still inside: x runs from 100 to 899 and y from 200 to 799.
  for (PhysicalPosition inside : {PhysicalPosition{100, 200}, PhysicalPosition{899, 799}}) {
    host.set_cursor_position(inside);
    EXPECT_EQ(call("tear_out_window", tear).json, "false");
  }
  EXPECT_FALSE(host.has_window("record-deals-1"));
  // 100 + 800 = 900 is the first column outside, so the right edge does not belong to the window.
  // The new window's corner lands exactly on the cursor.
  host.set_cursor_position(PhysicalPosition{900, 300});
  EXPECT_EQ(call("tear_out_window", tear).json, "true");
  const auto* w = host.window("record-deals-1");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->outer_position, (PhysicalPosition{900, 300}));
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->focused);
  EXPECT_TRUE(w->capture_protected.has_value());

  host.set_cursor_position(PhysicalPosition{50, 1000});
  // Torn out again for another record, the open window draws that record where it is.
  EXPECT_EQ(
      call("tear_out_window", R"({"label":"record-deals-1","hash":"window=record&id=2","title":"D"})").json,
      "true");
  EXPECT_EQ(host.window("record-deals-1")->outer_position, (PhysicalPosition{900, 300}));
  EXPECT_EQ(host.window("record-deals-1")->url, "vantrel://localhost/index.html#window=record&id=2");

  // The failure comes after the window has been created, so the command has to remove it again.
  // Otherwise a hidden window would keep the label.
  host.inject_failure(HeadlessHost::Op::show, "no show", "other");
  EXPECT_EQ(call("tear_out_window", R"({"label":"other","hash":"","title":"o"})").json,
            "\"Could not open that window: no show\"");
  EXPECT_FALSE(host.has_window("other"));
  // An unknown cursor position is an error, not the false that means still inside. It is reported
  // even though the label's window is already open.
  host.set_cursor_position(std::nullopt);
  EXPECT_EQ(call("tear_out_window", tear).json,
            "\"Could not read the cursor: the cursor position is unavailable\"");
}

TEST_F(WindowCommands, HideAndCloseTellMainWhenThePopupGoes) {
  make_window("main");
  make_window("page-home", {0, 0});
  // Hiding or closing a window that does not exist succeeds, so callers need not check first.
  EXPECT_EQ(call("hide_app_window", R"({"label":"nothing"})").json, "null");
  EXPECT_EQ(call("close_app_window", R"({"label":"nothing"})").json, "null");
  EXPECT_TRUE(call("hide_app_window", R"({"label":"page-home"})").ok);
  EXPECT_FALSE(host.window("page-home")->visible);
  EXPECT_TRUE(events_named("ulo:popup-gone").empty());

  ASSERT_TRUE(call("warm_ulo_window", "{}").ok);
  EXPECT_FALSE(host.window("ulo-popup")->visible);
  // Hiding emits the event even though the warmed popup was never shown, and closing emits it
  // again, which makes two.
  EXPECT_TRUE(call("hide_app_window", R"({"label":"ulo-popup"})").ok);
  EXPECT_EQ(events_named("ulo:popup-gone").size(), 1u);
  EXPECT_TRUE(call("close_app_window", R"({"label":"ulo-popup"})").ok);
  const auto gone = events_named("ulo:popup-gone");
  ASSERT_EQ(gone.size(), 2u);
  EXPECT_EQ(gone[1], (HeadlessHost::EmittedEvent{"main", "ulo:popup-gone", "null"}));
  EXPECT_FALSE(host.has_window("ulo-popup"));
}

TEST_F(WindowCommands, DragPutsTheHeldPointUnderTheCursor) {
  host.set_monitors({monitor(2880, 1620, 1.5)});
  make_window("ulo-popup", {10, 10});
  host.set_cursor_position(PhysicalPosition{1000, 500});
  EXPECT_TRUE(call("drag_window_to_cursor", R"({"label":"ulo-popup","grabX":20,"grabY":10})").ok);
  // The grab point is logical: 20 and 10 become 30 and 15 at scale 1.5, so 1000 - 30 = 970 and 500
  // - 15 = 485.
  EXPECT_EQ(host.window("ulo-popup")->outer_position, (PhysicalPosition{970, 485}));
  EXPECT_EQ(call("drag_window_to_cursor", R"({"label":"none","grabX":1,"grabY":1})").json, "null");
}

TEST_F(WindowCommands, WindowGround) {
  make_window("main");
  make_window("banner-3");
  make_window("ulo-popup");
  EXPECT_TRUE(call("set_window_ground", R"({"r":1,"g":0.5,"b":0})").ok);
  // Both ends of the range are accepted, and 0.5 x 255 = 127.5 rounds up to 128. The colour is
  // opaque.
  EXPECT_EQ(host.window("main")->background, (platform::Colour{255, 128, 0, 255}));
  EXPECT_EQ(call("set_window_ground", R"({"r":1.01,"g":0,"b":0})").json,
            "\"window ground: components must be 0–1, got 1.01 0 0\"");
  EXPECT_EQ(call("set_window_ground", R"({"r":2,"g":0.5,"b":-0.25})").json,
            "\"window ground: components must be 0–1, got 2 0.5 -0.25\"");
  // Banners and the popup get a successful answer, but their background stays unset.
  for (const char* label : {"banner-3", "ulo-popup"}) {
    EXPECT_EQ(call("set_window_ground", R"({"r":0,"g":0,"b":0})", label).json, "null");
    EXPECT_FALSE(host.window(label)->background.has_value());
  }
  EXPECT_EQ(call("set_window_blur", R"({"on":true})").json, "null");
  EXPECT_FALSE(host.window("main")->blur);
}

TEST_F(WindowCommands, PopOutAtScaleOneAndAHalf) {
  host.set_monitors({monitor(2880, 1620, 1.5)});
  make_window("main", {300, 200});  // 1200 x 900 physical at this scale
  host.set_cursor_position(PhysicalPosition{300, 200});
  EXPECT_EQ(call("pop_out_ulo_window", R"({"grabX":20,"grabY":10,"collapsed":false})").json, "false");
  EXPECT_FALSE(host.has_window("ulo-popup"));
  // The main window covers y from 200 to 1099, so 1100 is the first row below it. The grab point
  // scaled by 1.5 puts the popup at 1000 - 30 and 1100 - 15.
  host.set_cursor_position(PhysicalPosition{1000, 1100});
  EXPECT_EQ(call("pop_out_ulo_window", R"({"grabX":20,"grabY":10,"collapsed":false})").json, "true");
  const auto* popup = host.window("ulo-popup");
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->outer_position, (PhysicalPosition{970, 1085}));
  EXPECT_TRUE(popup->visible);
  EXPECT_EQ(popup->inner_size, (PhysicalSize{600, 900}));
  EXPECT_TRUE(popup->settings.always_on_top);
  EXPECT_TRUE(popup->settings.transparent);
  EXPECT_EQ(popup->settings.page, "index.html#window=ulo-popup");
  // Exactly one event: the refused call above sent none. Its payload is the collapsed flag that
  // was passed in.
  EXPECT_EQ(events_named("ulo:popup-shape"),
            (std::vector<HeadlessHost::EmittedEvent>{{"ulo-popup", "ulo:popup-shape", "false"}}));
}

TEST_F(WindowCommands, CollapseAtScaleTwoKeepsTheBottomRightCorner) {
  host.set_monitors({monitor(3840, 2160, 2)});
  // Asking for the state must not create the popup.
  EXPECT_EQ(call("ulo_window_collapsed", "{}").json, "false");
  EXPECT_FALSE(host.has_window("ulo-popup"));
  ASSERT_TRUE(call("set_ulo_window_collapsed", R"({"collapsed":false})").ok);  // creates it, already expanded
  ASSERT_TRUE(host.has_window("ulo-popup"));
  EXPECT_FALSE(host.window("ulo-popup")->visible);
  EXPECT_TRUE(events_named("ulo:popup-shape").empty());
  ASSERT_TRUE(host.set_position("ulo-popup", PhysicalPosition{2000, 1100}));
  ASSERT_TRUE(call("set_ulo_window_collapsed", R"({"collapsed":true})").ok);
  // Expanded, the popup is 800 x 1200 physical, so its bottom right corner is at 2800, 2300. Less
  // 156 each way, that gives 2644, 2144. The corner is held even though it lies below the 2160
  // high screen.
  EXPECT_EQ(host.window("ulo-popup")->outer_position, (PhysicalPosition{2644, 2144}));
  EXPECT_EQ(host.window("ulo-popup")->inner_size, (PhysicalSize{156, 156}));
  EXPECT_EQ(call("ulo_window_collapsed", "{}").json, "true");
  // Collapsing twice must neither shift the window again nor send another event; the count of two
  // at the end covers one collapse and one expansion.
  ASSERT_TRUE(call("set_ulo_window_collapsed", R"({"collapsed":true})").ok);
  EXPECT_EQ(host.window("ulo-popup")->outer_position, (PhysicalPosition{2644, 2144}));
  ASSERT_TRUE(call("set_ulo_window_collapsed", R"({"collapsed":false})").ok);
  EXPECT_EQ(host.window("ulo-popup")->outer_position, (PhysicalPosition{2000, 1100}));
  EXPECT_EQ(events_named("ulo:popup-shape").size(), 2u);
}

// One screen and the places its banners should take; no monitor stands for a host that reports
// none.
struct BannerCase {
  std::optional<Monitor> monitor;
  double x;
  std::vector<double> ys;  // logical, one banner after the other
};

TEST_F(WindowCommands, BannerRows) {
  std::vector<double> full_hd;
  // Nine rows, the last at 40 + 124 x 8 = 1032; a tenth would start at 1156, past the 1080 high
  // screen. At scale 1.25 the logical height is 864, so the seventh row at 784 is the last. The
  // logical width of 1536 leaves the same 470 from x to the right edge: 1920 - 1450 = 1536 - 1066.
  for (int row = 0; row <= 8; ++row) full_hd.push_back(40 + 124 * row);
  const BannerCase cases[] = {
      {monitor(1920, 1080, 1), 1450, full_hd},
      {monitor(1920, 1080, 1.25), 1066, {40, 164, 288, 412, 536, 660, 784}},
      {std::nullopt, 970, {40, 164, 288, 412, 536, 660, 784}},
  };
  for (const auto& c : cases) {
    // Banners left from the previous case would still occupy rows, so each case starts with no
    // windows.
    for (const auto& label : host.window_labels()) ASSERT_TRUE(host.destroy(label));
    host.set_monitors(c.monitor ? std::vector<Monitor>{*c.monitor} : std::vector<Monitor>{});
    // None of these banners is revealed, yet each one lands a row lower: a hidden banner already
    // holds its place.
    for (double y : c.ys) {
      // The label is generated by the command, so the test finds it as the one missing from this
      // earlier list.
      const auto before = host.window_labels();
      ASSERT_TRUE(call("show_notification_banner", R"({"title":"Hi"})").ok);
      std::string label;
      for (const auto& l : host.window_labels())
        if (std::find(before.begin(), before.end(), l) == before.end()) label = l;
      const auto* w = host.window(label);
      ASSERT_NE(w, nullptr);
      EXPECT_EQ(w->settings.position, (platform::LogicalPosition{c.x, y})) << label;
      EXPECT_FALSE(w->visible);
      EXPECT_TRUE(w->settings.skip_taskbar);
      EXPECT_FALSE(w->settings.focused);
      EXPECT_TRUE(w->capture_protected.has_value()) << "banners are protected from the start";
    }
  }
}

TEST_F(WindowCommands, BannerPageAddressRevealAndSounds) {
  EXPECT_EQ(call("show_notification_banner", R"({"title":"   "})").json,
            "\"A notification banner needs a title.\"");
  ASSERT_TRUE(call("show_notification_banner",
                   R"({"title":" Hi ","body":"Café & Co","sticky":true,"targetKind":"deals","targetId":"7"})")
                  .ok);
  // A blank body is left out of the address, and an empty target id drops the whole target, its
  // kind included.
  ASSERT_TRUE(
      call("show_notification_banner", R"({"title":"x","body":" \t","targetKind":"deals","targetId":""})")
          .ok);
  std::vector<std::string> labels = host.window_labels();
  ASSERT_EQ(labels.size(), 2u);
  // Compares the number after the seven characters of "banner-", since as text banner-10 would
  // sort before banner-9.
  std::sort(labels.begin(), labels.end(), [](const std::string& a, const std::string& b) {
    return std::stoull(a.substr(7)) < std::stoull(b.substr(7));
  });
  EXPECT_EQ(std::stoull(labels[1].substr(7)), std::stoull(labels[0].substr(7)) + 1);
  // The title keeps its outer blanks, encoded as %20, and é becomes its two UTF-8 bytes. The
  // target name was not given but still appears, empty.
  EXPECT_EQ(host.window(labels[0])->settings.page, "index.html#window=banner&label=" + labels[0] +
                                                       "&title=%20Hi%20&body=Caf%C3%A9%20%26%20Co&sticky=1"
                                                       "&kind=deals&id=7&name=");
  EXPECT_EQ(host.window(labels[1])->settings.page,
            "index.html#window=banner&label=" + labels[1] + "&title=x");

  EXPECT_EQ(call("reveal_notification_banner", R"({"label":")" + labels[0] + R"("})").json, "null");
  EXPECT_TRUE(host.window(labels[0])->visible);
  ASSERT_TRUE(host.destroy(labels[0]));
  // Unlike hiding or closing, revealing a banner that is gone is an error.
  EXPECT_EQ(call("reveal_notification_banner", R"({"label":")" + labels[0] + R"("})").json,
            "\"No notification banner named \\\"" + labels[0] + "\\\".\"");

  EXPECT_EQ(call("play_notification_sound", R"({"name":"Glass"})").json,
            "\"Alert sounds play on macOS only for now.\"");
  // Names are case-sensitive and checked before the platform, so a misspelt name gets its own
  // message.
  EXPECT_EQ(call("play_notification_sound", R"({"name":"glass"})").json,
            "\"\\\"glass\\\" is not one of the notification sounds.\"");
}

TEST_F(WindowCommands, CloseSecondaryWindowsKeepsOnlyMain) {
  make_window("main");
  make_window("page-home");
  make_window("banner-9");
  close_secondary_windows(app);
  EXPECT_EQ(host.window_labels(), std::vector<std::string>{"main"});
  // With main gone, nothing is spared: the label decides, not the order of creation.
  ASSERT_TRUE(host.destroy("main"));
  make_window("a");
  make_window("b");
  close_secondary_windows(app);
  EXPECT_TRUE(host.window_labels().empty());

  // From another thread the work waits for the main thread.
  make_window("main");
  make_window("c");
  // The call returns without waiting for the work, or the join would block for good: the queue is
  // run only afterwards, on this thread. Both windows are therefore still there until then.
  std::thread([this] { close_secondary_windows(app); }).join();
  EXPECT_EQ(host.window_labels().size(), 2u);
  host.run_pending();
  EXPECT_EQ(host.window_labels(), std::vector<std::string>{"main"});
}

}  // namespace
}  // namespace vantrel::shell
