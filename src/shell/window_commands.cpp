/*
 * Carries out the pages' window commands on the desktop's window host and turns a host failure
 * into a sentence the page can show. App windows are opened by label, and a label already in use
 * brings back its window instead of making a second. The assistant popup is a single window, made
 * hidden and then reshaped and moved, while each notification banner is a new window whose content
 * travels in its address. bind_window_host has to run first, on the thread of the host's loop,
 * because it records both the host and the thread that other threads post work to.
 */
#include "shell/window_commands.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/text.hpp"
#include "core/url.hpp"
#include "shell/geometry.hpp"
#include "shell/log.hpp"
#include "shell/screen_capture.hpp"

namespace vantrel::shell {

namespace {

using platform::WindowHost;
using platform::WindowSettings;

// Repeats the host the app holds, for a command such as set_window_ground that is given the
// calling window but no app.
std::atomic<WindowHost*> process_host{nullptr};
// The thread that runs the host's loop: window operations asked for elsewhere are posted to it.
std::atomic<std::thread::id> main_thread{};

// Runs `task` now on the main thread, or hands it to the main thread from any other.
void on_main_thread(WindowHost& host, std::function<void()> task) {
  // On the main thread the task is finished when this returns. From another thread it runs later,
  // so whatever it captures must still be alive then, and the caller cannot count on its effect
  // yet.
  if (std::this_thread::get_id() == main_thread.load()) {
    task();
  } else {
    host.post(std::move(task));
  }
}

Result<WindowHost*> host_of(const App& app) {
  if (auto* host = app.host()) return host;
  return fail("This run has no windows.");
}

Result<WindowHost*> process_window_host() {
  if (auto* host = process_host.load()) return host;
  return fail("This run has no windows.");
}

// Drops the error of a reading, for the geometry helpers that accept a missing value and need no
// reason for it.
template <class T>
std::optional<T> value_or_none(const Result<T>& r) {
  return r ? std::optional<T>(*r) : std::nullopt;
}

// The test works on bytes: 1 to 64 of them, each from the three allowed groups. "banner-12"
// passes, while "Main_1" fails on its capital and its underscore, and an accented letter fails
// because its bytes lie outside the ranges.
Result<void> check_label(std::string_view label) {
  bool ok = !label.empty() && label.size() <= 64;
  for (char c : label) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
  if (ok) return {};
  return fail(
      fmt::format("\"{}\" is not a usable window label — lowercase letters, digits and dashes only.", label));
}

// The part of an address after "#", which names the view the interface draws; empty without one.
std::string_view fragment_of(std::string_view address) {
  // Cuts at the first "#": "index.html#a=1" gives "a=1", and "index.html#" gives the same empty
  // view as "index.html".
  const auto hash = address.find('#');
  return hash == std::string_view::npos ? std::string_view() : address.substr(hash + 1);
}

// Restores, shows and focuses an open app window (each failure ignored) and makes it draw the view
// of the app page `page`, so that the caller's success never stands for the view it showed before.
// A window that draws the view already keeps its page and all the user did in it; the web view
// writes some characters of the fragment escaped, and the page may add a query to its own address,
// neither of which makes it another view.
Result<void> reuse_app_window(WindowHost& host, std::string_view label, std::string_view page) {
  (void)host.unminimize(label);
  (void)host.show(label);
  (void)host.focus(label);
  const auto shown = host.current_url(label);
  // Both sides are decoded before they are compared, so "a%20b" and "a b" count as one view. An
  // address that cannot be read counts as a different view, and the page is loaded to be sure.
  if (shown && percent_decode(fragment_of(*shown)) == percent_decode(fragment_of(page))) return {};
  if (auto loaded = host.load_url(label, platform::app_page_uri(page)); !loaded)
    return fail(fmt::format("Could not open that window: {}", loaded.error().message));
  return {};
}

// The label is checked before the host is looked up, so a bad label gets the same answer in a run
// without windows. Capture protection comes last because the host finds the window by its label,
// which works only once it exists.
Result<void> open_app_window(std::string label, std::string hash, std::string title, std::optional<double> x,
                             std::optional<double> y, std::optional<double> width,
                             std::optional<double> height, App& app) {
  if (auto ok = check_label(label); !ok) return ok;
  auto host = host_of(app);
  if (!host) return std::unexpected(host.error());
  // Size, place and title of an open window stay as they are; only the view follows the call.
  if ((*host)->has_window(label)) return reuse_app_window(**host, label, app_window_url(hash));
  WindowSettings settings = build_app_window(label, hash, title, width, height);
  settings.position = geometry::app_window_position(x, y);
  if (auto made = (*host)->create_window(settings); !made)
    return fail(fmt::format("Could not open that window: {}", made.error().message));
  apply_capture_protection(**host, label);
  return {};
}

// Answers false, with nothing changed, while the cursor is still over the calling window, and true
// once the view stands in a window of its own. The cursor, the frame's position and its size must
// all be readable, since without one of them the drop cannot be judged; a failed reading is
// therefore an error and not a "no".
Result<bool> tear_out_window(std::string label, std::string hash, std::string title,
                             std::optional<double> width, std::optional<double> height,
                             const CallingWindow& window, App& app) {
  if (auto ok = check_label(label); !ok) return std::unexpected(ok.error());
  auto host = host_of(app);
  if (!host) return std::unexpected(host.error());
  WindowHost& h = **host;
  const auto cursor = h.cursor_position();
  if (!cursor) return fail(fmt::format("Could not read the cursor: {}", cursor.error().message));
  const auto frame_position = h.outer_position(window.label);
  if (!frame_position)
    return fail(fmt::format("Could not read the window frame: {}", frame_position.error().message));
  const auto frame_size = h.outer_size(window.label);
  if (!frame_size)
    return fail(fmt::format("Could not read the window frame: {}", frame_size.error().message));
  if (geometry::cursor_over(*cursor, *frame_position, *frame_size)) return false;
  // A window already open under this label is brought forward where it stands; it is not moved to
  // the cursor.
  if (h.has_window(label)) {
    if (auto reused = reuse_app_window(h, label, app_window_url(hash)); !reused)
      return std::unexpected(reused.error());
    return true;
  }
  WindowSettings settings = build_app_window(label, hash, title, width, height);
  // Hidden until it has been placed; a visible window would first appear elsewhere and then jump
  // to the cursor.
  settings.visible = false;
  if (auto made = h.create_window(settings); !made)
    return fail(fmt::format("Could not open that window: {}", made.error().message));
  (void)h.set_position(label, geometry::tear_out_position(*cursor));
  // A window that cannot be shown is destroyed again. Left hidden, it would keep its label, and
  // the next tear-out would find it and only try to reuse it.
  if (auto shown = h.show(label); !shown) {
    (void)h.destroy(label);
    return fail(fmt::format("Could not open that window: {}", shown.error().message));
  }
  (void)h.focus(label);
  apply_capture_protection(h, label);
  return true;
}

void emit_popup_gone(WindowHost& host) {
  (void)host.emit_to(kMainWindow, "ulo:popup-gone", "null");
}

// A label without a window is a success, so hiding twice does no harm.
Result<void> hide_app_window(std::string label, App& app) {
  auto host = host_of(app);
  if (!host) return std::unexpected(host.error());
  if (!(*host)->has_window(label)) return {};
  if (auto hidden = (*host)->hide(label); !hidden)
    return fail(fmt::format("Could not hide that window: {}", hidden.error().message));
  // The popup's listener reacts to its destruction alone, so hiding it has to send the notice from
  // here.
  if (label == kPopupWindow) emit_popup_gone(**host);
  return {};
}

// No notice is sent for the popup here: when the closing ends in its destruction, the listener set
// up in ensure_ulo_popup sends it.
Result<void> close_app_window(std::string label, App& app) {
  auto host = host_of(app);
  if (!host) return std::unexpected(host.error());
  if (!(*host)->has_window(label)) return {};
  if (auto closed = (*host)->close(label); !closed)
    return fail(fmt::format("Could not close that window: {}", closed.error().message));
  return {};
}

// The place is worked out afresh from the cursor on each call, so a dropped call leaves no lasting
// offset. A window that has gone is a success, which lets a drag that outlives its window end
// quietly.
Result<void> drag_window_to_cursor(std::string label, double grab_x, double grab_y, App& app) {
  auto host = host_of(app);
  if (!host) return std::unexpected(host.error());
  WindowHost& h = **host;
  if (!h.has_window(label)) return {};
  const auto cursor = h.cursor_position();
  if (!cursor) return fail(fmt::format("Could not read the cursor: {}", cursor.error().message));
  const auto scale = value_or_none(h.scale_factor(label));
  if (auto moved = h.set_position(label, geometry::held_point_under_cursor(*cursor, grab_x, grab_y, scale));
      !moved)
    return fail(fmt::format("Could not move that window: {}", moved.error().message));
  return {};
}

// This prefix alone marks a window as a banner, both for keeping its ground transparent and for
// counting the rows in use. The labels made in show_notification_banner have to keep it.
bool is_banner_label(std::string_view label) {
  return label.size() >= 7 && label.starts_with("banner-");
}

// Maps 0–1 to 0–255 with halves rounded up: 0.5 gives 127.5 and so 128. The clamp comes before the
// cast, because converting a double outside the target's range is undefined.
uint8_t colour_channel(double value) {
  return static_cast<uint8_t>(std::clamp(std::round(value * 255), 0.0, 255.0));
}

Result<void> set_window_ground(const CallingWindow& window, double r, double g, double b) {
  // Asks whether the value is inside the range, not whether it is outside, so NaN is refused too:
  // both comparisons are false for it.
  const auto in_range = [](double v) { return v >= 0 && v <= 1; };
  if (!in_range(r) || !in_range(g) || !in_range(b))
    return fail(fmt::format("window ground: components must be 0–1, got {} {} {}", r, g, b));
  // The popup and the banners keep their transparent ground.
  if (window.label == kPopupWindow || is_banner_label(window.label)) return {};
  auto host = process_window_host();
  if (!host) return fail(fmt::format("window ground: {}", host.error().message));
  const platform::Colour colour{colour_channel(r), colour_channel(g), colour_channel(b), 255};
  if (auto set = (*host)->set_background_colour(window.label, colour); !set)
    return fail(fmt::format("window ground: {}", set.error().message));
  return {};
}

// Blur behind a window is not something this desktop offers; the call is accepted as it is.
void set_window_blur(const CallingWindow&, bool) {}

// --- The assistant popup.

Result<void> ensure_ulo_popup(WindowHost& host) {
  // A popup that exists is left as it is, hidden or not, so callers may ask for it before each use
  // and its page keeps its state.
  if (host.has_window(kPopupWindow)) return {};
  WindowSettings s;
  s.label = std::string(kPopupWindow);
  s.title = "Ulo";
  s.page = app_window_url("#window=ulo-popup");
  // A new popup starts hidden and in its expanded size. pop_out_ulo_window gives it the wanted
  // shape and shows it; warm_ulo_window stops here, which leaves the page ready in advance.
  s.inner_size = geometry::kPopupExpandedSize;
  s.visible = false;
  s.transparent = true;
  s.decorations = false;
  s.always_on_top = true;
  s.focused = false;
  s.resizable = false;
  s.shadow = false;
  if (auto made = host.create_window(s); !made)
    return fail(fmt::format("Could not open that window: {}", made.error().message));
  apply_capture_protection(host, kPopupWindow);
  // Tells `main` once when this popup goes, then stops listening.
  auto id = std::make_shared<platform::ListenerId>(0);
  *id = host.add_window_event_listener([&host, id](const platform::WindowEvent& event) {
    if (event.kind != platform::WindowEvent::Kind::destroyed || event.label != kPopupWindow) return;
    // The listener's id is known only after it has been registered, hence the shared cell it reads
    // the id from. Since each new popup registers a listener, one that stayed would make the next
    // popup's end reach `main` twice.
    host.remove_window_event_listener(*id);
    emit_popup_gone(host);
  });
  return {};
}

// The shape is read from the window's real size and scale, not from a stored flag, so no second
// record can drift from what is on screen.
bool popup_collapsed(const WindowHost& host) {
  return geometry::popup_is_collapsed(value_or_none(host.inner_size(kPopupWindow)),
                                      value_or_none(host.scale_factor(kPopupWindow)));
}

// The page hears of the new shape only after the resize has succeeded, so it does not draw a shape
// the window failed to take.
Result<void> emit_popup_shape(WindowHost& host, bool collapsed) {
  if (auto resized = host.set_inner_size(kPopupWindow, geometry::popup_size(collapsed)); !resized)
    return fail(fmt::format("Could not resize that window: {}", resized.error().message));
  (void)host.emit_to(kPopupWindow, "ulo:popup-shape", collapsed ? "true" : "false");
  return {};
}

Result<void> warm_ulo_window(App& app) {
  auto host = host_of(app);
  if (!host) return std::unexpected(host.error());
  return ensure_ulo_popup(**host);
}

// Answers false while the cursor is over the main window. Unlike in tear_out_window, a main window
// that is missing or cannot be measured does not stop the call: the popup then comes out. It is
// shaped and placed before it is shown, so a hidden popup appears in its final form.
Result<bool> pop_out_ulo_window(double grab_x, double grab_y, bool collapsed, App& app) {
  auto host = host_of(app);
  if (!host) return std::unexpected(host.error());
  WindowHost& h = **host;
  const auto cursor = h.cursor_position();
  if (!cursor) return fail(fmt::format("Could not read the cursor: {}", cursor.error().message));
  if (h.has_window(kMainWindow)) {
    const auto position = h.outer_position(kMainWindow);
    const auto size = h.outer_size(kMainWindow);
    if (position && size && geometry::cursor_over(*cursor, *position, *size)) return false;
  }
  if (auto popup = ensure_ulo_popup(h); !popup) return std::unexpected(popup.error());
  if (auto shaped = emit_popup_shape(h, collapsed); !shaped) return std::unexpected(shaped.error());
  const auto scale = value_or_none(h.scale_factor(kPopupWindow));
  (void)h.set_position(kPopupWindow, geometry::held_point_under_cursor(*cursor, grab_x, grab_y, scale));
  (void)h.unminimize(kPopupWindow);
  if (auto shown = h.show(kPopupWindow); !shown)
    return fail(fmt::format("Could not show that window: {}", shown.error().message));
  return true;
}

Result<void> set_ulo_window_collapsed(bool collapsed, App& app) {
  auto host = host_of(app);
  if (!host) return std::unexpected(host.error());
  WindowHost& h = **host;
  if (auto popup = ensure_ulo_popup(h); !popup) return popup;
  // Without this return, asking for the shape it already has would apply the shift meant for a
  // change of shape and move the popup.
  if (popup_collapsed(h) == collapsed) return {};
  const auto scale = value_or_none(h.scale_factor(kPopupWindow));
  // Read before the resize, because the new place is worked out from where the popup stood in its
  // old shape.
  const auto position = h.outer_position(kPopupWindow);
  if (!position) return fail(fmt::format("Could not read the window frame: {}", position.error().message));
  if (auto shaped = emit_popup_shape(h, collapsed); !shaped) return shaped;
  (void)h.set_position(kPopupWindow, geometry::popup_reshape_position(*position, scale, collapsed));
  return {};
}

// No host and no popup both answer false and not an error, the same answer as for an expanded
// popup.
bool ulo_window_collapsed(App& app) {
  auto* host = app.host();
  if (!host || !host->has_window(kPopupWindow)) return false;
  return popup_collapsed(*host);
}

// --- Notification banners.

std::atomic<uint64_t> banner_counter{1};
std::mutex banner_lock;  // makes choosing a row and creating the banner one step

bool has_text(const std::optional<std::string>& text) {
  return text && !text->empty();
}

// Each text is encoded, so an "&" or "=" in a title cannot begin another field. The label goes
// along because the page needs it to name itself to reveal_notification_banner. A sticky
// "banner-3" titled "Tea" gives "#window=banner&label=banner-3&title=Tea&sticky=1".
std::string banner_fragment(std::string_view label, std::string_view title,
                            const std::optional<std::string>& body, bool sticky,
                            const std::optional<std::string>& target_kind,
                            const std::optional<std::string>& target_id,
                            const std::optional<std::string>& target_name) {
  std::string fragment = fmt::format("#window=banner&label={}&title={}", encode_query_value(label),
                                     encode_query_value(title));
  if (body && !text::trim_white_space(*body).empty()) fragment += "&body=" + encode_query_value(*body);
  if (sticky) fragment += "&sticky=1";
  // A target needs both its kind and its id; with either missing or empty all three fields are
  // left out, the name included. A missing name alone is sent as an empty one.
  if (has_text(target_kind) && has_text(target_id)) {
    fragment += fmt::format("&kind={}&id={}&name={}", encode_query_value(*target_kind),
                            encode_query_value(*target_id),
                            encode_query_value(target_name.value_or(std::string())));
  }
  return fragment;
}

// Prefers the monitor that shows the main window. The primary one stands in when there is no main
// window, its monitor cannot be read, or it is on none.
std::optional<platform::Monitor> banner_monitor(const WindowHost& host) {
  if (host.has_window(kMainWindow)) {
    if (auto monitor = host.current_monitor(kMainWindow); monitor && *monitor) return **monitor;
  }
  return host.primary_monitor();
}

Result<void> show_notification_banner(std::string title, std::optional<std::string> body,
                                      std::optional<std::string> target_kind,
                                      std::optional<std::string> target_id,
                                      std::optional<std::string> target_name, std::optional<bool> sticky,
                                      App& app) {
  if (text::trim_white_space(title).empty()) return fail("A notification banner needs a title.");
  auto host = host_of(app);
  if (!host) return fail(fmt::format("Could not show the notification banner: {}", host.error().message));
  WindowHost& h = **host;
  std::lock_guard lock(banner_lock);
  // The number is used up even if the creation below fails, so no two banners of a run share a
  // label. The first is "banner-1".
  const std::string label = fmt::format("banner-{}", banner_counter.fetch_add(1));
  const std::string fragment =
      banner_fragment(label, title, body, sticky.value_or(false), target_kind, target_id, target_name);
  const auto column = geometry::banner_column(banner_monitor(h));
  std::vector<int64_t> occupied;
  // The rows in use are read from the banners' present positions, so one that has gone frees its
  // row without any bookkeeping. A banner whose position cannot be read is passed over and holds
  // no row.
  for (const auto& other : h.window_labels()) {
    if (!is_banner_label(other)) continue;
    const auto position = h.outer_position(other);
    if (!position) continue;
    occupied.push_back(geometry::banner_row(*position, value_or_none(h.scale_factor(other)), column.top));
  }
  const uint32_t row = geometry::free_banner_row(column.rows, occupied);
  WindowSettings s;
  s.label = label;
  s.title = "Notification";
  s.page = app_window_url(fragment);
  s.inner_size = geometry::kBannerSize;
  s.position = geometry::banner_position(column, row);
  // Stays hidden until reveal_notification_banner is called with its label; it still takes up its
  // row meanwhile, as the loop above does not ask whether a banner is visible.
  s.visible = false;
  s.transparent = true;
  s.decorations = false;
  s.always_on_top = true;
  s.skip_taskbar = true;
  s.focused = false;
  s.resizable = false;
  s.shadow = false;
  // A banner whose page stopped goes, as it would have gone by itself: the user never asked for it,
  // and the page that says it stopped neither fits it nor goes away.
  s.closes_when_stopped = true;
  if (auto made = h.create_window(s); !made)
    return fail(fmt::format("Could not show the notification banner: {}", made.error().message));
  // Banners are kept out of captures like every other window from the moment they exist.
  apply_capture_protection(h, label);
  return {};
}

// Here a missing window is an error, unlike in hide_app_window, and a run without windows gets the
// same sentence as an unknown label.
Result<void> reveal_notification_banner(std::string label, App& app) {
  auto host = host_of(app);
  if (!host || !(*host)->has_window(label))
    return fail(fmt::format("No notification banner named \"{}\".", label));
  if (auto shown = (*host)->show(label); !shown)
    return fail(fmt::format("Could not show the notification banner: {}", shown.error().message));
  return {};
}

Result<void> play_notification_sound(std::string name) {
  static constexpr std::string_view kSounds[] = {"Ping", "Glass",     "Hero", "Pop",
                                                 "Purr", "Submarine", "Tink", "Funk"};
  // Names are matched with their exact case, so "ping" gets the answer for an unknown sound.
  for (auto sound : kSounds)
    if (sound == name) return fail("Alert sounds play on macOS only for now.");
  return fail(fmt::format("\"{}\" is not one of the notification sounds.", name));
}

}  // namespace

// Must be called on the thread that runs the host's loop, since the calling thread is recorded as
// the main one. A null host leaves the run without windows, and the commands that need one then
// fail with that sentence.
void bind_window_host(App& app, WindowHost* host) {
  app.set_host(host);
  process_host.store(host);
  main_thread.store(std::this_thread::get_id());
}

// Takes a fragment with or without its "#" and with stray white space: " ##a=1 " becomes
// "index.html#a=1", while a blank text or a lone "#" gives the plain page.
std::string app_window_url(std::string_view fragment) {
  std::string_view rest = text::trim_white_space(fragment);
  while (rest.starts_with('#')) rest.remove_prefix(1);
  if (rest.empty()) return "index.html";
  return "index.html#" + std::string(rest);
}

// Sets what app windows share. Position and visibility are left to the caller: open_app_window
// adds the position, tear_out_window hides the window first.
WindowSettings build_app_window(std::string_view label, std::string_view hash, std::string_view title,
                                std::optional<double> width, std::optional<double> height) {
  WindowSettings s;
  s.label = std::string(label);
  s.title = std::string(title);
  s.page = app_window_url(hash);
  s.inner_size = geometry::app_window_size(width, height);
  s.min_inner_size = geometry::kAppWindowMinSize;
  s.decorations = false;
  s.resizable = true;
  s.shadow = true;
  return s;
}

// Applies the setting as it stands at this moment, so a window made later needs a call of its own
// after its creation.
void apply_capture_protection(WindowHost& host, std::string_view label) {
  host.set_capture_protected(label, screen_capture_protected());
}

void show_main_window(App& app) {
  auto* host = app.host();
  if (!host) return;
  on_main_thread(*host, [host] {
    // Asked inside the task, because a posted task runs later and the window may have gone by
    // then. The task captures the host itself and not the app.
    if (!host->has_window(kMainWindow)) return;
    (void)host->show(kMainWindow);
    (void)host->focus(kMainWindow);
  });
}

void close_secondary_windows(App& app) {
  auto* host = app.host();
  if (!host) return;
  on_main_thread(*host, [host] {
    for (const auto& label : host->window_labels()) {
      // The labels were listed before the first window was destroyed, so each is looked up again
      // in case it has gone meanwhile. A failure is logged and the loop goes on, so one window
      // that stays does not keep the others open.
      if (label == kMainWindow || !host->has_window(label)) continue;
      if (auto gone = host->destroy(label); !gone)
        log::warn(fmt::format("sign-out: could not close window {}: {}", label, gone.error().message));
    }
  });
}

// Runs on the calling thread at once, unlike show_main_window, and hands on the host's message
// without a sentence around it.
Result<void> show_window_or_error(WindowHost& host, std::string_view label) {
  if (auto shown = host.show(label); !shown) return fail(shown.error().message);
  return {};
}

// Each list names the function's parameters in their order, so a parameter added, removed or moved
// in a function has to change here too. "app", "window" and "webview" stand for the app and the
// calling window; the other names are the page's arguments.
void register_window_commands(CommandTable& t) {
  t.sync("open_app_window", open_app_window, {"label", "hash", "title", "x", "y", "width", "height", "app"});
  t.sync("tear_out_window", tear_out_window, {"label", "hash", "title", "width", "height", "window", "app"});
  t.sync("hide_app_window", hide_app_window, {"label", "app"});
  t.sync("close_app_window", close_app_window, {"label", "app"});
  t.sync("drag_window_to_cursor", drag_window_to_cursor, {"label", "grabX", "grabY", "app"});
  t.sync("set_window_ground", set_window_ground, {"webview", "r", "g", "b"});
  t.sync("set_window_blur", set_window_blur, {"webview", "on"});
  t.sync("warm_ulo_window", warm_ulo_window, {"app"});
  t.sync("pop_out_ulo_window", pop_out_ulo_window, {"grabX", "grabY", "collapsed", "app"});
  t.sync("ulo_window_collapsed", ulo_window_collapsed, {"app"});
  t.sync("set_ulo_window_collapsed", set_ulo_window_collapsed, {"collapsed", "app"});
  t.sync("show_notification_banner", show_notification_banner,
         {"title", "body", "targetKind", "targetId", "targetName", "sticky", "app"});
  t.sync("reveal_notification_banner", reveal_notification_banner, {"label", "app"});
  t.sync("play_notification_sound", play_notification_sound, {"name"});
}

}  // namespace vantrel::shell
