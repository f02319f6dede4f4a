/*
 * Drives the headless window host through the work a real one does: page commands and their
 * replies, posted tasks, window records, events, links and scheme requests. Commands reach a
 * handler that answers through a CommandReply, and the answer gets to the page when the main
 * thread runs its pending work. The placement tests then feed the host's monitors, scale and
 * cursor into the geometry functions and put the results back as window positions. Sizes and
 * positions come in logical and physical units, related by the monitor's scale.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/headless/headless_host.hpp"
#include "shell/geometry.hpp"

namespace vantrel::platform {
namespace {

namespace geo = shell::geometry;
using Op = HeadlessHost::Op;

// Width and height are physical pixels. Both rectangles are the same and start at the origin, so
// expected positions need no offset for a panel or a second screen.
Monitor monitor(uint32_t w, uint32_t h, double scale) {
  return Monitor{"m", {{0, 0}, {w, h}}, {{0, 0}, {w, h}}, scale};
}

TEST(HeadlessBridge, FirstAnswerWinsAndLaterOnesAreRefused) {
  HeadlessHost host;
  std::vector<bool> taken;
  host.set_command_handler([&](CommandCall call, CommandReply reply) {
    EXPECT_EQ(call.name, "get_state");
    EXPECT_EQ(call.payload, R"({"a":1})");
    EXPECT_EQ(call.window, "main");
    EXPECT_TRUE(is_app_origin(call.page_uri));
    taken.push_back(reply.resolve(R"({"ok":true})"));
    taken.push_back(reply.reject(R"("late")"));
    // A copy shares the answered state with the reply it was made from, so copying does not give a
    // second chance to answer.
    taken.push_back(CommandReply(reply).resolve("2"));
  });
  const auto answer = host.invoke("main", "get_state", R"({"a":1})");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, R"({"ok":true})");
  EXPECT_EQ(taken, (std::vector<bool>{true, false, false}));
  // Runs whatever is still queued, so that a refused answer that had been queued anyway would show
  // up in the count.
  host.run_pending();
  EXPECT_EQ(host.page_answers().size(), 1u);
}

TEST(HeadlessBridge, CallsCarryTheCallingPage) {
  HeadlessHost host;
  std::string seen;
  host.set_command_handler([&](CommandCall call, CommandReply reply) {
    seen = call.page_uri;
    reply.resolve("null");
  });
  // The last argument replaces the default page address, which the test above shows to be within
  // the app's origin. The handler has to see the real caller to tell the two apart.
  host.invoke("main", "get_state", "{}", "https://elsewhere.example/");
  EXPECT_EQ(seen, "https://elsewhere.example/");
  EXPECT_FALSE(is_app_origin(seen));
}

TEST(HeadlessBridge, AnAnswerAfterTheHostIsGoneGoesNowhere) {
  // Declared outside the block so that the reply outlives the host it came from.
  CommandReply kept;
  {
    HeadlessHost host;
    host.set_command_handler([&](CommandCall, CommandReply reply) { kept = reply; });
    host.send_command("main", "slow", "{}");
  }
  // The reply still counts as answered and reports success although no page is left to receive it;
  // the call must not touch the destroyed host.
  EXPECT_TRUE(kept.resolve("1"));
  EXPECT_TRUE(kept.answered());
}

TEST(HeadlessBridge, DroppedReplyRejectsOnce) {
  HeadlessHost host;
  // The handler lets its reply go without answering. The page would otherwise wait for ever, so
  // the dropped reply turns into a rejection carrying kUnansweredCommand.
  host.set_command_handler([](CommandCall, CommandReply) {});
  const auto answer = host.invoke("main", "anything", "{}");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, kUnansweredCommand);
  host.run_pending();
  EXPECT_EQ(host.page_answers().size(), 1u);
}

TEST(HeadlessBridge, AnswerFromAWorkerReachesThePageOnlyThroughTheMainThread) {
  HeadlessHost host;
  std::thread worker;
  host.set_command_handler([&](CommandCall call, CommandReply reply) {
    // call and reply are captured by value because the handler's parameters are gone once it
    // returns, possibly before the thread runs. The text built is itself JSON: for "slow" it is
    // "failed: slow" with its quotes.
    worker = std::thread([call, reply] { reply.reject(R"("failed: )" + call.name + R"(")"); });
  });
  const auto id = host.send_command("banner-1", "slow", "{}");
  // The handler has already run inside send_command, so the thread exists and can be joined. After
  // the join the answer has certainly been given, which makes the empty list below a real check
  // and not a race.
  worker.join();
  EXPECT_TRUE(host.page_answers().empty());  // answered, but not yet delivered on the main thread
  // run_pending returns how many queued items it ran: here the single delivery.
  EXPECT_EQ(host.run_pending(), 1u);
  ASSERT_EQ(host.page_answers().size(), 1u);
  EXPECT_EQ(host.page_answers()[0], (HeadlessHost::PageAnswer{"banner-1", id, false, R"("failed: slow")"}));
}

TEST(HeadlessHost, RunsPostedTasksInOrderUntilQuit) {
  HeadlessHost host;
  std::vector<int> seen;
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) host.post([&seen, i] { seen.push_back(i); });
    // Posted last from the same thread, so the three numbers are queued ahead of the quit and run
    // before the loop ends.
    host.post([&] { host.quit(); });
  });
  host.run();
  poster.join();
  // No lock is needed: the tasks push from the thread inside run(), which is this one.
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

TEST(HeadlessHost, WindowRecordsKeepWhatWasSet) {
  HeadlessHost host;
  host.set_monitors({monitor(1920, 1080, 1)});
  WindowSettings s;
  s.label = "main";
  s.title = "Vantrel";
  s.inner_size = {1350, 850};
  s.min_inner_size = LogicalSize{1000, 680};
  ASSERT_TRUE(host.create_window(s));
  EXPECT_EQ(host.create_window(s).error().message, "a window labelled main already exists");
  // The pointer is kept across the calls below and shows their changes, so it refers to the host's
  // own record and not to a snapshot.
  const auto* w = host.window("main");
  ASSERT_NE(w, nullptr);
  // No position was given, so the window is centred on the monitor: (1920 - 1350) / 2 = 285 and
  // (1080 - 850) / 2 = 115.
  EXPECT_EQ(w->outer_position, (PhysicalPosition{285, 115}));  // centred
  EXPECT_EQ(*host.inner_size("main"), (PhysicalSize{1350, 850}));
  EXPECT_EQ(w->min_inner_size, (LogicalSize{1000, 680}));
  EXPECT_TRUE(w->visible && w->focused);
  ASSERT_TRUE(host.set_inner_size("main", {300, 900}));
  // The minimum applies to each side separately: width 300 is raised to 1000, while height 900 is
  // above 680 and stays.
  EXPECT_EQ(*host.inner_size("main"), (PhysicalSize{1000, 900}));

  ASSERT_TRUE(host.set_background_colour("main", {255, 128, 0, 255}));
  ASSERT_TRUE(host.hide("main"));
  host.set_capture_protected("main", true);
  EXPECT_EQ(w->background, (Colour{255, 128, 0, 255}));
  EXPECT_FALSE(w->visible);
  EXPECT_EQ(w->capture_protected, true);
  // The wish is recorded on the window, yet the host reports that it cannot enforce it; callers
  // have to ask for the two separately.
  EXPECT_FALSE(host.capture_protection_enforceable());
  EXPECT_EQ(host.show("nope").error().message, "no window labelled nope");
}

TEST(HeadlessHost, EventsAreCollectedInOrderAndNamesChecked) {
  HeadlessHost host;
  for (const char* label : {"main", "ulo-popup"}) {
    WindowSettings s;
    s.label = label;
    ASSERT_TRUE(host.create_window(s));
  }
  ASSERT_TRUE(host.emit_to("ulo-popup", "ulo:popup-shape", "true"));
  ASSERT_TRUE(host.emit_to("gone", "ulo:popup-gone", "null"));  // reaches nobody
  // Sending to all records one event for each open window, in the order they were created. Letters
  // outside ASCII are allowed in the name, but the space in the next call is not.
  ASSERT_TRUE(host.emit_all("tw:app/ünïcödé_1", R"({"x":1})"));
  EXPECT_EQ(host.emit_all("tw:app/a b", "null").error().message,
            "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  using E = HeadlessHost::EmittedEvent;
  EXPECT_EQ(host.events(), (std::vector<E>{{"ulo-popup", "ulo:popup-shape", "true"},
                                           {"main", "tw:app/ünïcödé_1", R"({"x":1})"},
                                           {"ulo-popup", "tw:app/ünïcödé_1", R"({"x":1})"}}));
}

TEST(HeadlessHost, DestroyingTellsTheListenersAfterTheWindowIsGone) {
  HeadlessHost host;
  std::vector<std::string> destroyed;
  host.add_window_event_listener([&](const WindowEvent& e) {
    if (e.kind != WindowEvent::Kind::destroyed) return;
    // Recorded before the nested destroys below, which call this listener again, so "main" comes
    // first in the list.
    destroyed.push_back(e.label);
    EXPECT_FALSE(host.has_window(e.label));
    // Closing the main window takes the others with it, from inside the listener.
    if (e.label == "main") {
      for (const auto& l : host.window_labels()) ASSERT_TRUE(host.destroy(l));
    }
  });
  for (const char* label : {"main", "a", "b"}) {
    WindowSettings s;
    s.label = label;
    ASSERT_TRUE(host.create_window(s));
  }
  ASSERT_TRUE(host.close("main"));
  EXPECT_EQ(destroyed, (std::vector<std::string>{"main", "a", "b"}));
  EXPECT_TRUE(host.window_labels().empty());
}

TEST(HeadlessHost, TheLoopEndsWithTheLastWindow) {
  HeadlessHost host;
  for (const char* label : {"main", "a"}) {
    WindowSettings s;
    s.label = label;
    ASSERT_TRUE(host.create_window(s));
  }
  // Both tasks wait in the queue until run() starts. Destroying "a" leaves "main" open, so the
  // loop must carry on to the second task, and it ends once that has closed the last window.
  host.post([&] { ASSERT_TRUE(host.destroy("a")); });
  host.post([&] { ASSERT_TRUE(host.close("main")); });
  host.run();  // returns: nothing else would end it
  EXPECT_TRUE(host.window_labels().empty());
}

TEST(HeadlessHost, LinksAwayFromTheAppGoToTheLinkHandler) {
  HeadlessHost host;
  std::vector<std::string> handed;
  host.set_link_handler([&](std::string uri) { handed.push_back(std::move(uri)); });
  // True means the link was handed to the handler. An address within the app returns false and
  // stays with the page, whatever its fragment.
  EXPECT_TRUE(host.follow_link("main", "https://example.com/a"));
  EXPECT_FALSE(host.follow_link("main", "vantrel://localhost/index.html#x"));
  EXPECT_EQ(handed, (std::vector<std::string>{"https://example.com/a"}));
}

TEST(HeadlessHost, InjectedFailuresAndTheMissingCursor) {
  HeadlessHost host;
  WindowSettings s;
  s.label = "x";
  ASSERT_TRUE(host.create_window(s));
  // The failure is tied to one operation and one window label, and it lasts until clear_failures,
  // after which the same call succeeds.
  host.inject_failure(Op::show, "display gone", "x");
  EXPECT_EQ(host.show("x").error().message, "display gone");
  host.clear_failures();
  EXPECT_TRUE(host.show("x"));
  host.set_cursor_position(std::nullopt);
  EXPECT_FALSE(host.cursor_position());
}

TEST(HeadlessHost, SchemeRequestsReachTheirHandler) {
  HeadlessHost host;
  host.register_scheme("vantrel", [](const SchemeRequest& r) {
    return SchemeResponse{200, "text/plain", {{"X-Path", r.path}}, r.window};
  });
  // The handler gets the path with its percent escape still in place and without the query and
  // fragment: "/assets/a%20b.js". Decoding is left to the handler.
  auto response = host.fetch("vantrel://localhost/assets/a%20b.js?x=1#f", "main");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->headers.at(0).second, "/assets/a%20b.js");
  EXPECT_EQ(response->body, "main");
  EXPECT_FALSE(host.fetch("other://x/"));
}

// The placement rules driven through the host, as the shell's commands will use them.
TEST(HeadlessPlacement, PopupUnderTheCursorAtScaleOnePointFive) {
  HeadlessHost host;
  host.set_monitors({monitor(2880, 1620, 1.5)});
  host.set_cursor_position(PhysicalPosition{1000, 500});
  WindowSettings s;
  s.label = "ulo-popup";
  s.inner_size = geo::popup_size(false);
  s.visible = false;
  ASSERT_TRUE(host.create_window(s));
  const auto cursor = *host.cursor_position();
  const auto scale = host.scale_factor("ulo-popup");
  // The held point (20, 10) is logical, the cursor physical. At scale 1.5 the point is (30, 15)
  // pixels, so the window goes to (1000 - 30, 500 - 15) = (970, 485).
  ASSERT_TRUE(host.set_position("ulo-popup", geo::held_point_under_cursor(cursor, 20, 10, *scale)));
  EXPECT_EQ(*host.outer_position("ulo-popup"), (PhysicalPosition{970, 485}));
  EXPECT_EQ(*host.inner_size("ulo-popup"), (PhysicalSize{600, 900}));
}

TEST(HeadlessPlacement, CollapseAndExpandAtScaleTwo) {
  HeadlessHost host;
  host.set_monitors({monitor(3840, 2160, 2)});
  WindowSettings s;
  s.label = "ulo-popup";
  s.inner_size = geo::popup_size(false);
  s.position = LogicalPosition{100, 100};
  ASSERT_TRUE(host.create_window(s));
  // The popup is created at full size, so collapsing has to come first. Expanding then starts from
  // the collapsed position and undoes the same shift, bringing the window back to where it began.
  for (bool collapsing : {true, false}) {
    const auto before = *host.outer_position("ulo-popup");
    const auto scale = *host.scale_factor("ulo-popup");
    ASSERT_TRUE(host.set_inner_size("ulo-popup", geo::popup_size(collapsing)));
    ASSERT_TRUE(host.set_position("ulo-popup", geo::popup_reshape_position(before, scale, collapsing)));
    const auto after = *host.outer_position("ulo-popup");
    const int sign = collapsing ? 1 : -1;
    // The shift is 322 by 522 logical units, doubled by the scale to 644 by 1044 pixels: right and
    // down when collapsing, left and up when expanding.
    EXPECT_EQ(after.x - before.x, sign * 644);
    EXPECT_EQ(after.y - before.y, sign * 1044);
    EXPECT_EQ(geo::popup_is_collapsed(*host.inner_size("ulo-popup"), scale), collapsing);
  }
}

// Picks a banner's place from the open banners as the shell does, then creates it there.
LogicalPosition open_banner(HeadlessHost& host, int number) {
  const auto column = geo::banner_column(host.primary_monitor());
  std::vector<int64_t> occupied;
  for (const auto& label : host.window_labels()) {
    // Other windows take no banner row, so the label prefix decides what counts as occupied.
    if (!label.starts_with("banner-")) continue;
    auto scale = host.scale_factor(label);
    // Rows are worked out from where the open banners really are, not from their numbers, so a
    // closed banner leaves no trace. A scale that cannot be read is passed on as an empty
    // optional.
    occupied.push_back(geo::banner_row(*host.outer_position(label),
                                       scale ? std::optional(*scale) : std::nullopt, column.top));
  }
  const auto position = geo::banner_position(column, geo::free_banner_row(column.rows, occupied));
  WindowSettings s;
  s.label = "banner-" + std::to_string(number);
  s.inner_size = geo::kBannerSize;
  s.position = position;
  s.visible = false;
  EXPECT_TRUE(host.create_window(s));
  return position;
}

TEST(HeadlessPlacement, BannerRows) {
  struct Case {
    std::optional<Monitor> m;
    double x;
    std::vector<double> ys;
  };
  // Rows start at 40 and lie 124 apart, in logical units. At scale 1.25 the monitor is 1536 by
  // 864, so x is 1536 - 470 = 1066 and seven rows fit where scale 1 has nine. Without a monitor, x
  // is 970, as a width of 1440 would give.
  const Case cases[] = {
      {monitor(1920, 1080, 1), 1450, {40, 164, 288, 412, 536, 660, 784, 908, 1032}},
      {monitor(1920, 1080, 1.25), 1066, {40, 164, 288, 412, 536, 660, 784}},
      {std::nullopt, 970, {40, 164, 288, 412, 536, 660, 784}},
  };
  for (const auto& c : cases) {
    // Each case needs its own host: banners left over from the previous one would hold the first
    // rows.
    HeadlessHost host;
    if (c.m) host.set_monitors({*c.m});
    for (size_t i = 0; i < c.ys.size(); ++i) {
      EXPECT_EQ(open_banner(host, int(i) + 1), (LogicalPosition{c.x, c.ys[i]})) << i;
    }
  }
}

TEST(HeadlessPlacement, AClosedBannerFreesItsRow) {
  HeadlessHost host;
  host.set_monitors({monitor(1920, 1080, 1.25)});
  for (int i = 1; i <= 3; ++i) open_banner(host, i);
  ASSERT_TRUE(host.close("banner-2"));
  // Banners 1 to 3 hold 40, 164 and 288. Closing the second frees 164, which the next one takes;
  // the one after finds 288 still held and goes to 412.
  EXPECT_EQ(open_banner(host, 4).y, 164);
  EXPECT_EQ(open_banner(host, 5).y, 412);
}

TEST(EventNames, LettersDigitsAndFourMarks) {
  EXPECT_TRUE(check_event_name("tw:state"));
  EXPECT_TRUE(check_event_name("tw:app/record-open_2"));
  EXPECT_TRUE(check_event_name("日本語٣"));
  // "\xff" is not valid UTF-8 and is refused as well. In the last name the "!" is at fault, not
  // the accented letter.
  for (const char* bad : {"a b", "a.b", "a\xff", "tw:app/é!"}) EXPECT_FALSE(check_event_name(bad)) << bad;
}

TEST(AppOrigin, PagesAndOrigin) {
  EXPECT_EQ(app_page_uri("index.html#window=ulo-popup"), "vantrel://localhost/index.html#window=ulo-popup");
  EXPECT_EQ(app_page_uri("/index.html"), "vantrel://localhost/index.html");
  EXPECT_TRUE(is_app_origin("vantrel://localhost/index.html"));
  EXPECT_TRUE(is_app_origin("vantrel://localhost"));
  // The host has to match as a whole: a longer name that merely begins with "localhost" is another
  // origin.
  EXPECT_FALSE(is_app_origin("vantrel://localhost.evil/"));
  EXPECT_FALSE(is_app_origin("email-preview://localhost/x"));
}

}  // namespace
}  // namespace vantrel::platform
