#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/text_source.hpp"
#include "core/result.hpp"

namespace vantrel::platform {

// Coordinates come in two units. Physical pixels are device pixels; logical pixels are physical
// pixels divided by the window's (or monitor's) scale factor. Positions are the top-left corner of
// the window's outer frame; sizes given at creation are inner (content) sizes.
struct LogicalPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};

struct Monitor {
  std::string name;
  PhysicalRect frame;      // the whole monitor
  PhysicalRect work_area;  // without panels and docks
  double scale_factor = 1;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

struct Colour {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 255;
  friend bool operator==(const Colour&, const Colour&) = default;
};

// A page's request for a new window (window.open, a link with a target), as far as the web view
// tells it when it asks.
struct NewWindowRequest {
  std::string uri;
  std::optional<LogicalPosition> position;
  std::optional<LogicalSize> size;
};

struct WindowSettings;
// Asked before a navigation of a window's page; false keeps the page where it is.
using NavigationHandler = std::function<bool(const std::string& uri)>;
// Builds the window that takes a page's new-window request: its web view becomes the request's
// target and the opening page keeps its link to it. Fails as create_window does.
using PopupBuilder = std::function<Result<void>(const WindowSettings& settings)>;
// Decides a page's new-window request: true once it has built the window with `build` (the request
// is carried out there), false to refuse it (no window opens and the page gets nothing).
using NewWindowHandler = std::function<bool(const NewWindowRequest& request, const PopupBuilder& build)>;

// Everything a window is created with. The page is a path under the application's own origin,
// fragment included ("index.html#window=ulo-popup"); the host joins it to the origin.
struct WindowSettings {
  std::string label;
  std::string title;
  std::string page = "index.html";
  // An address of another origin shown instead of `page`. Such a page gets no command bridge and
  // hears no events.
  std::optional<std::string> external_url;
  // Absent: links away from the application's own origin go to the link handler and every other
  // navigation goes ahead. Present: asked for every navigation of the page, its first load included.
  NavigationHandler navigation;
  // Absent: pages open no windows of their own (the shell's commands do that).
  NewWindowHandler new_window;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalPosition> position;  // absent: centred on the screen
  bool visible = true;
  bool focused = true;  // takes the keyboard focus when shown the first time
  bool decorations = true;
  bool resizable = true;
  bool transparent = false;  // window and web view let the desktop show through
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  // Its web process ending again and again within a short time closes the window, as its own close
  // would, rather than showing the page that says it stopped: for a window that goes by itself (a
  // notification), on which that page would stay for good.
  bool closes_when_stopped = false;
};

enum class UserAttention { critical, informational };

// What a custom URI scheme handler is given and answers.
struct SchemeRequest {
  std::string uri;     // the whole address as the web view asked for it
  std::string path;    // the path of the address, still percent-encoded, without query or fragment
  std::string method;  // "GET" where the engine does not say
  std::string window;  // label of the window whose page asked; empty when unknown
};

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

// The answer handle of one command call from a page. Copies share one answer: the first
// resolve() or reject() is delivered to the page, every later one is ignored (and reported as
// false). When the last copy goes away unanswered, the page receives a rejection with
// kUnansweredCommand, so a page's promise never waits forever. Safe to use from any thread: the
// answer reaches the page through the host's main thread.
class CommandReply {
 public:
  using Deliver = std::function<void(bool ok, std::string json)>;
  // Raw bytes for the page, which receives them as an ArrayBuffer.
  using DeliverBytes = std::function<void(std::string bytes)>;
  // A resolved answer not yet written, for a host that writes it into the page's script itself.
  using DeliverText = std::function<void(json::TextSource text)>;

  CommandReply() = default;
  explicit CommandReply(Deliver deliver, DeliverBytes bytes = {}, DeliverText text = {});

  bool resolve(std::string json) const { return answer(true, std::move(json)); }
  // Without a text delivery the answer is written as a string and delivered as one.
  bool resolve(json::TextSource text) const;
  bool reject(std::string json) const { return answer(false, std::move(json)); }
  // Without a bytes delivery (a host that has none) the page gets a rejection instead.
  bool resolve_bytes(std::string bytes) const;
  bool answered() const;

 private:
  struct State;
  bool answer(bool ok, std::string json) const;
  std::shared_ptr<State> state_;
};

// The text a page's call is rejected with when native code dropped its reply unanswered.
// A command's streaming channel reaches its page as events named "__channel:{id}", one per message.
inline constexpr std::string_view kChannelEventPrefix = "__channel:";

inline constexpr std::string_view kUnansweredCommand = R"("The command ended without an answer.")";

// One command call from a page.
struct CommandCall {
  std::string window;    // label of the calling window
  std::string page_uri;  // address of the calling page at the time of the call
  std::string name;      // command name exactly as sent
  std::string payload;   // JSON text of the arguments, as sent
};

using CommandHandler = std::function<void(CommandCall call, CommandReply reply)>;

struct WindowEvent {
  // page_replaced: the window's page gave way to another document (a navigation that left the page,
  // a reload, a page brought back from the history, which is loaded anew) or its web process ended;
  // what the page before had started is over. A move within the page (its fragment, its
  // own history entries) is no such change.
  enum class Kind { destroyed, focused, unfocused, moved, resized, page_replaced };
  Kind kind = Kind::destroyed;
  std::string label;
  PhysicalPosition position;  // moved: the new outer position
  PhysicalSize size;          // resized: the new inner size
};

using WindowEventListener = std::function<void(const WindowEvent&)>;

// Takes the address of a link the user followed in a page, or a window a page tried to open,
// that leads away from the application's own origin. Such an address is never opened in the
// program's windows; this function decides what becomes of it (the system's browser, or nothing).
using LinkHandler = std::function<void(std::string uri)>;
using ListenerId = uint64_t;

// The scheme and origin of the application's own pages.
inline constexpr std::string_view kAppScheme = "vantrel";
inline constexpr std::string_view kAppOrigin = "vantrel://localhost";

// The full address of a page of the application's own origin: "vantrel://localhost/index.html#x".
std::string app_page_uri(std::string_view page);

// Whether an address belongs to the application's own origin (scheme and host both match).
bool is_app_origin(std::string_view uri);

// Event names may hold only letters and digits (Unicode ones included), "-", "/", ":" and "_".
Result<void> check_event_name(std::string_view name);

// What the shell needs of windows and their web views. Every call but post() and
// CommandReply's answers belongs to the main thread (the thread that runs run()). Window
// operations name the window by its label; a label that names no window fails with
// "no window labelled {label}".
class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Windows.
  virtual Result<void> create_window(const WindowSettings& settings) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual Result<void> show(std::string_view label) = 0;
  virtual Result<void> hide(std::string_view label) = 0;
  virtual Result<void> focus(std::string_view label) = 0;
  virtual Result<void> unminimize(std::string_view label) = 0;
  virtual Result<void> minimize(std::string_view label) = 0;
  // Maximised windows are restored, others maximised.
  virtual Result<void> toggle_maximize(std::string_view label) = 0;
  // Hands the window to the window system's own move, following the pointer until the button is
  // released; called while the page's mouse button is down.
  virtual Result<void> start_dragging(std::string_view label) = 0;
  // A close request, as from the window's close button; the window is destroyed when the request
  // is handled, which may be after this returns (the destroyed event tells when).
  virtual Result<void> close(std::string_view label) = 0;
  // Destroys at once; nothing can hold the window open.
  virtual Result<void> destroy(std::string_view label) = 0;

  // Placement.
  virtual Result<PhysicalPosition> outer_position(std::string_view label) const = 0;
  virtual Result<PhysicalSize> outer_size(std::string_view label) const = 0;
  virtual Result<PhysicalSize> inner_size(std::string_view label) const = 0;
  virtual Result<double> scale_factor(std::string_view label) const = 0;
  virtual Result<void> set_position(std::string_view label, PhysicalPosition position) = 0;
  virtual Result<void> set_position(std::string_view label, LogicalPosition position) = 0;
  virtual Result<void> set_inner_size(std::string_view label, LogicalSize size) = 0;
  virtual Result<void> set_min_inner_size(std::string_view label, std::optional<LogicalSize> size) = 0;
  virtual Result<std::optional<Monitor>> current_monitor(std::string_view label) const = 0;

  // Screen.
  virtual Result<PhysicalPosition> cursor_position() const = 0;
  virtual std::vector<Monitor> monitors() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;

  // Looks.
  virtual Result<void> set_title(std::string_view label, std::string_view title) = 0;
  virtual Result<void> set_background_colour(std::string_view label, Colour colour) = 0;
  virtual Result<void> set_blur(std::string_view label, bool on) = 0;
  virtual Result<void> request_user_attention(std::string_view label, std::optional<UserAttention> kind) = 0;
  // The address the window's web view shows now.
  virtual Result<std::string> current_url(std::string_view label) const = 0;
  // Loads an address into the window, through its navigation handler like any other navigation.
  virtual Result<void> load_url(std::string_view label, std::string_view url) = 0;
  // A window whose web process ended again and again within a short time shows a page that says so,
  // with a button that tries again (it loads the window's own page) and one that closes the window as
  // its close button would: this tries again, as the button does. Any other window, and a host whose
  // pages run in no process of their own, is left as it is.
  virtual Result<void> retry_stopped_page(std::string_view label);

  // Screen-capture protection. Where it cannot be enforced, the wish is kept on the window and
  // nothing else happens; it never fails towards the caller.
  virtual bool capture_protection_enforceable() const = 0;
  virtual void set_capture_protected(std::string_view label, bool on) = 0;

  // Events to pages: the payload is JSON text. A label that names no window is not an error
  // (the event simply reaches nobody); a name that breaks the event-name rule is.
  virtual Result<void> emit_to(std::string_view label, std::string_view name,
                               std::string_view payload_json) = 0;
  virtual Result<void> emit_all(std::string_view name, std::string_view payload_json) = 0;
  // Runs a script in the window's page, as automation driving the interface would (a user's
  // typing and clicks); only pages of the application's own origin run it.
  virtual Result<void> run_script(std::string_view label, std::string_view script) = 0;

  // Set-up: register before the first window is created.
  virtual void register_scheme(std::string scheme, SchemeHandler handler) = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;
  virtual void set_link_handler(LinkHandler handler) = 0;
  virtual ListenerId add_window_event_listener(WindowEventListener listener) = 0;
  virtual void remove_window_event_listener(ListenerId id) = 0;

  // The main loop. post() may be called from any thread, also before run() and after quit();
  // what is posted runs on the main thread in the order posted. The loop also ends by itself when
  // the last window has been destroyed, as the program ends when its last window closes.
  virtual void post(std::function<void()> task) = 0;
  // As post(), but the task waits until the loop has handled every event the window system had
  // delivered to the program by then (a close of a window among them). A host whose events are not
  // delivered from outside posts it as any other.
  virtual void post_after_events(std::function<void()> task) { post(std::move(task)); }
  // As post_after_events(), after a round trip to the window system made on the main thread: every
  // event it had sent the program before answering is handled first, also one that had not yet
  // reached the program when this was called.
  virtual void post_after_round_trip(std::function<void()> task) { post_after_events(std::move(task)); }
  virtual void run() = 0;
  virtual void quit() = 0;
};

// The rules every host keeps, whatever draws its windows. A label names at most one window; an
// operation on a label that names none fails with the one sentence for it.
// "a window labelled {label} already exists" when the label is taken.
Result<void> check_label_free(const WindowHost& host, std::string_view label);
// "no window labelled {label}" when no window has the label.
Result<void> check_window_exists(const WindowHost& host, std::string_view label);
std::unexpected<Failure> no_window(std::string_view label);

}  // namespace vantrel::platform
