/*
 * Keeps a set of windows wholly in memory, with their monitors, cursor, events and page commands,
 * and no display behind them. A window operation typically finds the record by its label, gives
 * way to a failure set through inject_failure, changes the record and then tells the listeners.
 * Commands go to the command handler, whose reply comes back as a task on a queue that run,
 * run_pending and invoke empty. Only that queue has a lock, so other threads may post to it and
 * ask it to quit, while windows, listeners and answers belong to the thread that runs the tasks.
 * Removing the last window asks the loop to quit.
 */
#include "platform/headless/headless_host.hpp"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace vantrel::platform {

namespace {

// Rounds halves away from zero (2.5 to 3, -2.5 to -3). The clamp comes before the cast because
// casting a double outside the range of int32_t is undefined; NaN passes through clamp, so it is
// caught first.
int32_t to_coordinate(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<int32_t>(std::clamp(std::round(value), double(std::numeric_limits<int32_t>::min()),
                                         double(std::numeric_limits<int32_t>::max())));
}

uint32_t to_length(double value) {
  // Written as a negation so that NaN, for which every comparison is false, gives 0 along with
  // zero and negative values.
  if (!(value > 0)) return 0;
  return static_cast<uint32_t>(std::min(std::round(value), double(std::numeric_limits<uint32_t>::max())));
}

bool contains(const PhysicalRect& rect, PhysicalPosition p) {
  // Summed in 64 bits, so that a position plus a length near the 32-bit limits does not wrap. The
  // right and bottom edges are outside: a monitor at 0 with a width of 1920 holds 1919 but not
  // 1920, which belongs to its neighbour.
  const int64_t x = rect.position.x, y = rect.position.y;
  return x <= p.x && p.x < x + rect.size.width && y <= p.y && p.y < y + rect.size.height;
}

// A window never gets smaller than its minimum, as the desktop host enforces it too.
LogicalSize at_least(LogicalSize size, const std::optional<LogicalSize>& min) {
  // Each side is raised on its own: 300 by 900 with a minimum of 400 by 600 becomes 400 by 900.
  if (!min) return size;
  return {std::max(size.width, min->width), std::max(size.height, min->height)};
}

}  // namespace

HeadlessHost::HeadlessHost() = default;
HeadlessHost::~HeadlessHost() {
  // Dropping unrun tasks can drop the last copy of a reply, which then posts its rejection: the
  // queue is closed first so that post finds it closed rather than half torn down.
  std::deque<std::function<void()>> left;
  {
    // The tasks are only swapped out under the lock. They are destroyed with `left`, once the
    // mutex is free again, because a rejection posted from there takes the same mutex.
    std::lock_guard lock(queue_->mutex);
    queue_->closed = true;
    left.swap(queue_->tasks);
  }
}

void HeadlessHost::set_monitors(std::vector<Monitor> monitors) {
  monitors_ = std::move(monitors);
}
void HeadlessHost::set_default_scale_factor(double scale) {
  default_scale_ = scale;
}
void HeadlessHost::set_cursor_position(std::optional<PhysicalPosition> cursor) {
  cursor_ = cursor;
}

void HeadlessHost::inject_failure(Op op, std::string message, std::string label) {
  // A failure stays in force for every later call until clear_failures; setting one again for the
  // same operation and label replaces its message.
  failures_[{op, std::move(label)}] = std::move(message);
}

void HeadlessHost::clear_failures() {
  failures_.clear();
}

Result<void> HeadlessHost::injected(Op op, std::string_view label) const {
  // The failure set for this very label is looked up first, then the one under the empty label,
  // which applies to the operation on any window.
  for (const auto& key : {std::pair{op, std::string(label)}, std::pair{op, std::string()}}) {
    if (auto it = failures_.find(key); it != failures_.end()) return vantrel::fail(it->second);
  }
  return {};
}

const HeadlessHost::WindowRecord* HeadlessHost::window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

HeadlessHost::WindowRecord* HeadlessHost::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

Result<HeadlessHost::WindowRecord*> HeadlessHost::find(std::string_view label) {
  if (auto* w = window(label)) return w;
  return no_window(label);
}

Result<const HeadlessHost::WindowRecord*> HeadlessHost::find(std::string_view label) const {
  if (const auto* w = window(label)) return w;
  return no_window(label);
}

std::optional<Monitor> HeadlessHost::monitor_at(PhysicalPosition position) const {
  // Where monitors overlap, the one listed first wins.
  for (const auto& m : monitors_) {
    if (contains(m.frame, position)) return m;
  }
  return std::nullopt;
}

double HeadlessHost::scale_at(PhysicalPosition position) const {
  if (auto m = monitor_at(position)) return m->scale_factor;
  return default_scale_;
}

std::optional<Monitor> HeadlessHost::primary_monitor() const {
  if (monitors_.empty()) return std::nullopt;
  // The first monitor given to set_monitors counts as the primary one.
  return monitors_.front();
}

void HeadlessHost::forget(std::string_view label) {
  // The caller must have made sure that the window exists, as erasing the end iterator is
  // undefined. The record goes before the event, so a listener to `destroyed` no longer finds the
  // window; one that creates a new window then keeps the host from quitting, since emptiness is
  // checked afterwards.
  windows_.erase(windows_.find(label));
  notify({WindowEvent::Kind::destroyed, std::string(label)});
  if (windows_.empty()) quit();
}

void HeadlessHost::notify(const WindowEvent& event) {
  // A listener may add or remove listeners, or destroy windows, while it runs.
  auto listeners = listeners_;
  // As the pass runs over the copy, a listener removed during it still hears this event, and one
  // added hears only later ones.
  for (const auto& [id, listener] : listeners) listener(event);
}

Result<void> HeadlessHost::create_window(const WindowSettings& settings) {
  // Both checks come before anything is recorded, so a failed creation leaves the other windows
  // and their focus as they were.
  if (auto r = injected(Op::create, settings.label); !r) return r;
  if (auto r = check_label_free(*this, settings.label); !r) return r;
  WindowRecord w;
  w.settings = settings;
  w.title = settings.title;
  w.url = settings.external_url ? *settings.external_url : app_page_uri(settings.page);
  w.visible = settings.visible;
  // A window created hidden does not take the focus, whatever its settings ask.
  w.focused = settings.visible && settings.focused;
  w.min_inner_size = settings.min_inner_size;
  const LogicalSize inner = at_least(settings.inner_size, settings.min_inner_size);
  double scale = default_scale_;
  if (settings.position) {
    // A logical position belongs to the monitor whose logical rectangle holds it.
    for (const auto& m : monitors_) {
      // Logical rectangles of different scales can overlap. Monitors at x 0 (width 1920, scale 1)
      // and x 1920 (width 3840, scale 2) span logical 0 to 1920 and 960 to 2880. An x of 1000 lies
      // in both and goes to the first listed; 2000 lies only in the second and becomes physical
      // 4000.
      const double s = m.scale_factor;
      const double lx = m.frame.position.x / s, ly = m.frame.position.y / s;
      if (lx <= settings.position->x && settings.position->x < lx + m.frame.size.width / s &&
          ly <= settings.position->y && settings.position->y < ly + m.frame.size.height / s) {
        scale = s;
        break;
      }
    }
    // A position on no monitor is converted with the default scale.
    w.outer_position = {to_coordinate(settings.position->x * scale),
                        to_coordinate(settings.position->y * scale)};
    w.inner_size = {to_length(inner.width * scale), to_length(inner.height * scale)};
  } else if (auto primary = primary_monitor()) {
    scale = primary->scale_factor;
    w.inner_size = {to_length(inner.width * scale), to_length(inner.height * scale)};
    // Centred in the work area: a window 800 wide in an area 1920 wide at 0 starts at 560. The
    // subtraction is done in double so that a window larger than the area gets a negative offset
    // (1000 less 1200, halved, is -100) instead of an unsigned wrap.
    const auto& area = primary->work_area;
    w.outer_position = {
        to_coordinate(area.position.x + (double(area.size.width) - w.inner_size.width) / 2),
        to_coordinate(area.position.y + (double(area.size.height) - w.inner_size.height) / 2)};
  } else {
    // Without a position or a monitor there is nothing to place the window by, so it keeps the
    // record's initial position.
    w.inner_size = {to_length(inner.width * scale), to_length(inner.height * scale)};
  }
  // At most one window has the focus. Here the others lose it without an `unfocused` event, unlike
  // in focus.
  if (w.focused) {
    for (auto& [label, other] : windows_) other.focused = false;
  }
  windows_.emplace(settings.label, std::move(w));
  return {};
}

bool HeadlessHost::has_window(std::string_view label) const {
  return windows_.contains(label);
}

std::vector<std::string> HeadlessHost::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, w] : windows_) labels.push_back(label);
  return labels;
}

Result<void> HeadlessHost::show(std::string_view label) {
  // The lookup comes before the injected failure, so an unknown label gets the no-window error
  // even when a failure is set for it. The other operations that need an existing window keep the
  // same order.
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  if (auto r = injected(Op::show, label); !r) return r;
  (*w)->visible = true;
  return {};
}

Result<void> HeadlessHost::hide(std::string_view label) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  if (auto r = injected(Op::hide, label); !r) return r;
  (*w)->visible = false;
  return {};
}

Result<void> HeadlessHost::focus(std::string_view label) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  if (auto r = injected(Op::focus, label); !r) return r;
  // The events wait until every flag is set, so that listeners see the final state and may destroy
  // windows without upsetting this loop. Moving the focus from A to B sends `unfocused` for A,
  // then `focused` for B; focusing B again sends only `focused`.
  std::vector<std::string> lost;
  for (auto& [other_label, other] : windows_) {
    if (other.focused && other_label != label) lost.push_back(other_label);
    other.focused = false;
  }
  (*w)->focused = true;
  for (const auto& l : lost) notify({WindowEvent::Kind::unfocused, l});
  notify({WindowEvent::Kind::focused, std::string(label)});
  return {};
}

Result<void> HeadlessHost::unminimize(std::string_view label) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  if (auto r = injected(Op::unminimize, label); !r) return r;
  (*w)->minimized = false;
  return {};
}

Result<void> HeadlessHost::minimize(std::string_view label) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  if (auto r = injected(Op::minimize, label); !r) return r;
  (*w)->minimized = true;
  return {};
}

Result<void> HeadlessHost::toggle_maximize(std::string_view label) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  if (auto r = injected(Op::toggle_maximize, label); !r) return r;
  (*w)->maximized = !(*w)->maximized;
  return {};
}

Result<void> HeadlessHost::start_dragging(std::string_view label) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  if (auto r = injected(Op::start_dragging, label); !r) return r;
  // The window does not move; the count is the only trace of a drag.
  ++(*w)->drags;
  return {};
}

Result<void> HeadlessHost::close(std::string_view label) {
  // forget relies on this check, as it erases without looking whether the window was found.
  if (auto r = check_window_exists(*this, label); !r) return r;
  if (auto r = injected(Op::close, label); !r) return r;
  // Nothing holds a headless window open: a close request destroys it.
  forget(label);
  return {};
}

Result<void> HeadlessHost::destroy(std::string_view label) {
  if (auto r = check_window_exists(*this, label); !r) return r;
  if (auto r = injected(Op::destroy, label); !r) return r;
  forget(label);
  return {};
}

Result<PhysicalPosition> HeadlessHost::outer_position(std::string_view label) const {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  if (auto r = injected(Op::outer_position, label); !r) return std::unexpected(r.error());
  return (*w)->outer_position;
}

Result<PhysicalSize> HeadlessHost::outer_size(std::string_view label) const {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  if (auto r = injected(Op::outer_size, label); !r) return std::unexpected(r.error());
  // A headless window has no frame, so its outer size is its inner size.
  return (*w)->inner_size;
}

Result<PhysicalSize> HeadlessHost::inner_size(std::string_view label) const {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  if (auto r = injected(Op::inner_size, label); !r) return std::unexpected(r.error());
  return (*w)->inner_size;
}

Result<double> HeadlessHost::scale_factor(std::string_view label) const {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  if (auto r = injected(Op::scale_factor, label); !r) return std::unexpected(r.error());
  // The scale follows the monitor under the window's top left corner, and is the default one off
  // every monitor. Moving a window to a monitor of another scale thus changes this answer while
  // its physical size stays.
  return scale_at((*w)->outer_position);
}

Result<void> HeadlessHost::set_position(std::string_view label, PhysicalPosition position) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  if (auto r = injected(Op::set_position, label); !r) return r;
  (*w)->outer_position = position;
  notify({WindowEvent::Kind::moved, std::string(label), position});
  return {};
}

Result<void> HeadlessHost::set_position(std::string_view label, LogicalPosition position) {
  // Converted with the scale where the window stands now, not where it is going: from a monitor of
  // scale 1, logical 1000 becomes physical 1000 even if that lies on a monitor of scale 2. A
  // failure injected for scale_factor fails this call too.
  auto scale = scale_factor(label);
  if (!scale) return std::unexpected(scale.error());
  return set_position(
      label, PhysicalPosition{to_coordinate(position.x * *scale), to_coordinate(position.y * *scale)});
}

Result<void> HeadlessHost::set_inner_size(std::string_view label, LogicalSize size) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  if (auto r = injected(Op::set_inner_size, label); !r) return r;
  const double scale = scale_at((*w)->outer_position);
  // The minimum is logical, so it is applied before scaling: a width of 300 with a minimum of 400
  // at scale 1.5 gives 600 physical pixels.
  size = at_least(size, (*w)->min_inner_size);
  (*w)->inner_size = {to_length(size.width * scale), to_length(size.height * scale)};
  notify({WindowEvent::Kind::resized, std::string(label), {}, (*w)->inner_size});
  return {};
}

Result<void> HeadlessHost::set_min_inner_size(std::string_view label, std::optional<LogicalSize> size) {
  // The present size is left alone even if it is below the new minimum, which takes effect at the
  // next set_inner_size. An empty `size` lifts the limit.
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  (*w)->min_inner_size = size;
  return {};
}

Result<std::optional<Monitor>> HeadlessHost::current_monitor(std::string_view label) const {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  if (auto r = injected(Op::current_monitor, label); !r) return std::unexpected(r.error());
  // A window off every monitor is a success with an empty value, not a failure.
  return monitor_at((*w)->outer_position);
}

Result<PhysicalPosition> HeadlessHost::cursor_position() const {
  if (auto r = injected(Op::cursor_position, {}); !r) return std::unexpected(r.error());
  // Until a position is set, or after it is set to nothing, this fails rather than answering with
  // the origin.
  if (!cursor_) return fail("the cursor position is unavailable");
  return *cursor_;
}

Result<void> HeadlessHost::set_title(std::string_view label, std::string_view title) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  (*w)->title = title;
  return {};
}

Result<void> HeadlessHost::set_background_colour(std::string_view label, Colour colour) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  if (auto r = injected(Op::set_background_colour, label); !r) return r;
  (*w)->background = colour;
  return {};
}

Result<void> HeadlessHost::set_blur(std::string_view label, bool on) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  (*w)->blur = on;
  return {};
}

Result<void> HeadlessHost::request_user_attention(std::string_view label, std::optional<UserAttention> kind) {
  // Requests are kept in order, those with an empty kind included.
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  (*w)->attention_requests.push_back(kind);
  return {};
}

void HeadlessHost::set_capture_protected(std::string_view label, bool on) {
  // There is no result to report through, so an unknown label is passed over silently.
  if (auto* w = window(label)) w->capture_protected = on;
}

Result<void> HeadlessHost::emit_to(std::string_view label, std::string_view name,
                                   std::string_view payload_json) {
  if (auto r = check_event_name(name); !r) return r;
  // Here the injected failure comes before the window is looked for, and a missing window is no
  // error: the event is dropped and the call succeeds.
  if (auto r = injected(Op::emit, label); !r) return r;
  if (has_window(label))
    events_.push_back({std::string(label), std::string(name), std::string(payload_json)});
  return {};
}

std::vector<HeadlessHost::ChannelMessage> HeadlessHost::channel_messages() const {
  std::vector<ChannelMessage> out;
  for (const auto& e : events_) {
    if (!e.name.starts_with(kChannelEventPrefix)) continue;
    // What follows the prefix must be a whole decimal number that fits in 32 bits. "7" gives
    // channel 7; an empty rest, "7x", "-1" or 4294967296 is skipped.
    const std::string_view digits = std::string_view(e.name).substr(kChannelEventPrefix.size());
    uint32_t channel = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), channel);
    if (ec != std::errc() || end != digits.data() + digits.size()) continue;
    out.push_back({e.window, channel, e.payload});
  }
  return out;
}

Result<void> HeadlessHost::emit_all(std::string_view name, std::string_view payload_json) {
  if (auto r = check_event_name(name); !r) return r;
  // Only a failure under the empty label stops this call; one set for a single window's emit does
  // not.
  if (auto r = injected(Op::emit, {}); !r) return r;
  for (const auto& [label, w] : windows_)
    events_.push_back({label, std::string(name), std::string(payload_json)});
  return {};
}

Result<void> HeadlessHost::run_script(std::string_view label, std::string_view script) {
  // The script is recorded on the window and not run.
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  (*w)->scripts.emplace_back(script);
  return {};
}

void HeadlessHost::register_scheme(std::string scheme, SchemeHandler handler) {
  // Registering a scheme again replaces its handler.
  schemes_[std::move(scheme)] = std::move(handler);
}

void HeadlessHost::set_command_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
}

ListenerId HeadlessHost::add_window_event_listener(WindowEventListener listener) {
  // Ids are counted up and not handed out again after a removal, so a stale id cannot remove a
  // newer listener.
  const auto id = next_listener_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void HeadlessHost::remove_window_event_listener(ListenerId id) {
  listeners_.erase(id);
}

uint64_t HeadlessHost::send_command(std::string_view window, std::string_view name,
                                    std::string_view payload_json, std::string_view page_uri) {
  const uint64_t call = next_call_++;
  // Like a real page, the answer comes back through the main thread, whichever thread gave it.
  CommandReply reply(
      [this, queue = queue_, label = std::string(window), call](bool ok, std::string json) {
        // The reply holds the queue itself, as it may outlive the host or be answered on another
        // thread. `this` is used only inside the task, and a closed queue drops the task, so an
        // answer that comes too late touches nothing.
        queue->post([this, label, call, ok, json = std::move(json)] {
          page_answers_.push_back({label, call, ok, json});
        });
      },
      [this, queue = queue_, label = std::string(window), call](std::string bytes) {
        queue->post([this, label, call, bytes = std::move(bytes)] {
          // An answer in bytes counts as a success; the last `true` sets it apart from a JSON
          // answer.
          page_answers_.push_back({label, call, true, bytes, true});
        });
      });
  CommandCall c{std::string(window), page_uri.empty() ? app_page_uri("index.html") : std::string(page_uri),
                std::string(name), std::string(payload_json)};
  // With no handler set, the reply is dropped unanswered when this call returns, and dropping its
  // last copy posts a rejection; invoke therefore still gets an answer.
  if (command_handler_) command_handler_(std::move(c), std::move(reply));
  return call;
}

HeadlessHost::PageAnswer HeadlessHost::invoke(std::string_view window, std::string_view name,
                                              std::string_view payload_json, std::string_view page_uri) {
  const uint64_t call = send_command(window, name, payload_json, page_uri);
  // Matched by call number, since answers to other calls may arrive meanwhile, and searched anew
  // each time, since a pointer into page_answers_ may not outlast its growth.
  auto answered = [&]() -> const PageAnswer* {
    for (const auto& a : page_answers_) {
      if (a.call == call) return &a;
    }
    return nullptr;
  };
  // Runs whatever tasks are queued, those of others included, until this call's answer is among
  // the results. A quit does not end the wait and stays pending for run; a handler that holds its
  // reply for good keeps the caller here.
  while (!answered()) {
    {
      std::unique_lock lock(queue_->mutex);
      queue_->ready.wait(lock, [&] { return !queue_->tasks.empty(); });
    }
    run_pending();
  }
  return *answered();
}

// True means that the address does not belong in the window, which then stays on its page, whether
// or not a link handler is set to receive it.
bool HeadlessHost::follow_link(std::string_view, std::string_view uri) {
  if (is_app_origin(uri)) return false;
  if (link_handler_) link_handler_(std::string(uri));
  return true;
}

void HeadlessHost::show_address(std::string_view label, std::string_view uri) {
  auto* w = window(label);
  if (w == nullptr) return;
  // As a web view does: an address that differs from the page's only in its fragment moves within it.
  const auto document = [](std::string_view address) { return address.substr(0, address.find('#')); };
  // From "index.html#a" to "index.html#b" only the address changes. Going to "index.html" with no
  // fragment counts as a new load, even from the same document.
  const bool same_page = uri.find('#') != std::string_view::npos && document(uri) == document(w->url);
  // Updated before the event, so that a listener reads the new address; `w` is not used
  // afterwards, as a listener may destroy the window.
  w->url = std::string(uri);
  if (!same_page) notify({WindowEvent::Kind::page_replaced, std::string(label)});
}

bool HeadlessHost::navigate(std::string_view window, std::string_view uri) {
  auto* w = this->window(window);
  if (w == nullptr) return false;
  // Answers whether the window took the address. Without a navigation handler, the app's own
  // addresses are shown and the rest go to follow_link.
  if (!w->settings.navigation) {
    if (follow_link(window, uri)) return false;
    show_address(window, uri);
    return true;
  }
  // A copy: the handler may create or destroy windows while it runs.
  const NavigationHandler handler = w->settings.navigation;
  if (!handler(std::string(uri))) return false;
  // The handler may have destroyed the window and left `w` dangling, so it is looked up again by
  // its label.
  if (has_window(window)) {
    show_address(window, uri);
    return true;
  }
  return false;
}

bool HeadlessHost::reload(std::string_view window) {
  if (!has_window(window)) return false;
  // The address stays the same; listeners hear only that the page was replaced.
  notify({WindowEvent::Kind::page_replaced, std::string(window)});
  return true;
}

std::optional<std::string> HeadlessHost::request_new_window(std::string_view window, const NewWindowRequest& request) {
  const auto* w = this->window(window);
  if (w == nullptr || !w->settings.new_window) return std::nullopt;
  const NewWindowHandler handler = w->settings.new_window;
  std::optional<std::string> built;
  const PopupBuilder build = [&](const WindowSettings& settings) -> Result<void> {
    // One request gets one window. `built` is set only after a successful creation, so the handler
    // may try again after a failure. The builder refers to locals of this call and must not be
    // kept beyond it.
    if (built) return fail("this request already has its window");
    if (auto made = create_window(settings); !made) return made;
    // The lookup cannot come back empty: create_window has just added the record and calls no
    // listener that could remove it.
    this->window(settings.label)->opener = std::string(window);
    built = settings.label;
    return {};
  };
  // The handler must both accept and have built a window. The first navigation then goes through
  // the new window's own rules, and its label is returned even if they refuse the address.
  if (!handler(request, build) || !built) return std::nullopt;
  (void)navigate(*built, request.uri);
  return built;
}

Result<void> HeadlessHost::load_url(std::string_view label, std::string_view url) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  // A navigation handler may refuse the address, yet the call still succeeds. Without one the
  // address is shown directly, not passed to follow_link, so an outside address loads in the
  // window.
  if ((*w)->settings.navigation) {
    (void)navigate(label, url);
  } else {
    show_address(label, url);
  }
  return {};
}

Result<SchemeResponse> HeadlessHost::fetch(std::string_view uri, std::string_view window) {
  const auto colon = uri.find("://");
  if (colon == std::string_view::npos) return fail("not an address: " + std::string(uri));
  auto it = schemes_.find(uri.substr(0, colon));
  if (it == schemes_.end()) return fail("no handler for the scheme of " + std::string(uri));
  std::string_view rest = uri.substr(colon + 3);
  const auto slash = rest.find('/');
  std::string_view path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  path = path.substr(0, path.find_first_of("?#"));
  return it->second(SchemeRequest{std::string(uri), std::string(path), "GET", std::string(window)});
}

void HeadlessHost::TaskQueue::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex);
    // Once the host is being destroyed, tasks are dropped, since they may refer to it.
    if (closed) return;
    tasks.push_back(std::move(task));
  }
  // Notified after the lock is released, so that the woken thread does not at once wait for the
  // mutex.
  ready.notify_one();
}

void HeadlessHost::post(std::function<void()> task) {
  queue_->post(std::move(task));
}

std::optional<std::function<void()>> HeadlessHost::next_task(bool wait) {
  std::unique_lock lock(queue_->mutex);
  // A quit ends the wait but does not hide queued tasks: the result is empty only when the queue
  // is. The task is handed out to run after the lock is released, so it may post or quit itself.
  if (wait) queue_->ready.wait(lock, [&] { return !queue_->tasks.empty() || queue_->quit; });
  if (queue_->tasks.empty()) return std::nullopt;
  auto task = std::move(queue_->tasks.front());
  queue_->tasks.pop_front();
  return task;
}

size_t HeadlessHost::run_pending() {
  size_t ran = 0;
  // Tasks posted by the tasks being run are run too, so this returns only once the queue is empty;
  // a pending quit is neither heeded nor cleared.
  while (auto task = next_task(false)) {
    (*task)();
    ++ran;
  }
  return ran;
}

void HeadlessHost::run() {
  for (;;) {
    {
      std::unique_lock lock(queue_->mutex);
      queue_->ready.wait(lock, [&] { return !queue_->tasks.empty() || queue_->quit; });
      // A quit goes ahead of queued tasks, which stay for a later run or run_pending. Clearing the
      // flag lets run be called again; a quit asked for before run makes it return at once.
      if (queue_->quit) {
        queue_->quit = false;
        return;
      }
    }
    // The lock was released after the wait, so the queue is checked again rather than taken to
    // hold a task.
    if (auto task = next_task(false)) (*task)();
  }
}

void HeadlessHost::quit() {
  {
    // Set under the lock, so that a thread between checking the flag and falling asleep cannot
    // miss the wake-up.
    std::lock_guard lock(queue_->mutex);
    queue_->quit = true;
  }
  queue_->ready.notify_all();
}

}  // namespace vantrel::platform

namespace vantrel::platform {

Result<std::string> HeadlessHost::current_url(std::string_view label) const {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  return (*w)->url;
}

}  // namespace vantrel::platform
