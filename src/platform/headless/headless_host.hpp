#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_host.hpp"

namespace vantrel::platform {

// A window host without a display, for tests and the headless command runner. Windows are plain
// records: everything set on them can be read back. Events sent to pages are collected in order.
// Monitors, the default scale factor and the cursor are whatever the test sets, and any operation
// can be told to fail. The main thread is whichever thread calls run() or pumps the queue; post()
// and quit() may be called from any thread.
class HeadlessHost final : public WindowHost {
 public:
  struct WindowRecord {
    WindowSettings settings;  // as created
    std::string title;
    bool visible = false;
    bool focused = false;
    bool minimized = false;
    bool maximized = false;
    int drags = 0;  // moves handed to the window system
    std::vector<std::string> scripts;  // run in the page, in order
    PhysicalPosition outer_position;
    PhysicalSize inner_size;  // the outer size too: a headless window has no frame
    std::optional<LogicalSize> min_inner_size;
    std::optional<Colour> background;
    bool blur = false;
    std::optional<bool> capture_protected;  // absent until someone sets it
    std::vector<std::optional<UserAttention>> attention_requests;
    // The page's address: the application's own page (or the external address) it was created
    // on, until a navigation, a load or a test sets another.
    std::string url;
    // The window whose page's new-window request this window was built for; empty for others.
    std::string opener;
  };

  struct EmittedEvent {
    std::string window;
    std::string name;
    std::string payload;
    friend bool operator==(const EmittedEvent&, const EmittedEvent&) = default;
  };

  // An answer as the page of a window received it.
  struct PageAnswer {
    std::string window;
    uint64_t call = 0;
    bool ok = false;
    std::string json;  // or the bytes of a bytes answer
    bool bytes = false;
    friend bool operator==(const PageAnswer&, const PageAnswer&) = default;
  };

  enum class Op {
    create,
    show,
    hide,
    focus,
    unminimize,
    minimize,
    toggle_maximize,
    start_dragging,
    close,
    destroy,
    outer_position,
    outer_size,
    inner_size,
    scale_factor,
    set_position,
    set_inner_size,
    current_monitor,
    cursor_position,
    set_background_colour,
    emit
  };

  HeadlessHost();
  ~HeadlessHost() override;

  // --- What the test sets.
  // The first monitor is the primary one.
  void set_monitors(std::vector<Monitor> monitors);
  // The scale factor of a window that lies on no monitor.
  void set_default_scale_factor(double scale);
  // Absent: the cursor cannot be read.
  void set_cursor_position(std::optional<PhysicalPosition> cursor);
  // Makes an operation fail with this text, for one window label or (empty label) for all.
  void inject_failure(Op op, std::string message, std::string label = {});
  void clear_failures();

  // --- What the test reads.
  const WindowRecord* window(std::string_view label) const;
  WindowRecord* window(std::string_view label);
  const std::vector<EmittedEvent>& events() const { return events_; }
  void clear_events() { events_.clear(); }
  // The messages of commands' streaming channels, as their pages received them, in order.
  struct ChannelMessage {
    std::string window;
    uint32_t channel = 0;
    std::string payload;
    friend bool operator==(const ChannelMessage&, const ChannelMessage&) = default;
  };
  std::vector<ChannelMessage> channel_messages() const;
  const std::vector<PageAnswer>& page_answers() const { return page_answers_; }

  // --- Acting as a page.
  // Sends a command call from the page of `window` through the bridge and returns the call's
  // number; the answer lands in page_answers() once the main-thread queue has delivered it. The
  // page is the application's own unless another address is given.
  uint64_t send_command(std::string_view window, std::string_view name, std::string_view payload_json,
                        std::string_view page_uri = {});
  // Sends a command call and runs the main-thread queue until the page has its answer.
  PageAnswer invoke(std::string_view window, std::string_view name, std::string_view payload_json,
                    std::string_view page_uri = {});
  // Asks a registered scheme for an address, as a page's request would.
  Result<SchemeResponse> fetch(std::string_view uri, std::string_view window = {});
  // Follows a link in the page of `window`: an address of another origin goes to the link
  // handler and true is answered; one of the application's own origin stays in the window.
  bool follow_link(std::string_view window, std::string_view uri);
  // Navigates the page of `window` to `uri` as the page itself would: a window with a navigation
  // handler asks it, others go on as follow_link says. True when the window now shows `uri`.
  bool navigate(std::string_view window, std::string_view uri);
  // Loads the page of `window` again, as the user's reload would: a new page takes the place of the
  // one shown. False when no window has the label.
  bool reload(std::string_view window);
  // A new-window request of the page of `window`: its new-window handler decides, building the
  // window through the builder it is given; the request's address then loads there through that
  // window's own navigation handler. The built window's label, or nothing when refused.
  std::optional<std::string> request_new_window(std::string_view window, const NewWindowRequest& request);
  // Runs the tasks queued so far (and those they queue) without waiting; returns how many ran.
  size_t run_pending();

  // --- WindowHost.
  Result<void> create_window(const WindowSettings& settings) override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  Result<void> show(std::string_view label) override;
  Result<void> hide(std::string_view label) override;
  Result<void> focus(std::string_view label) override;
  Result<void> unminimize(std::string_view label) override;
  Result<void> minimize(std::string_view label) override;
  Result<void> toggle_maximize(std::string_view label) override;
  Result<void> start_dragging(std::string_view label) override;
  Result<void> close(std::string_view label) override;
  Result<void> destroy(std::string_view label) override;

  Result<PhysicalPosition> outer_position(std::string_view label) const override;
  Result<PhysicalSize> outer_size(std::string_view label) const override;
  Result<PhysicalSize> inner_size(std::string_view label) const override;
  Result<double> scale_factor(std::string_view label) const override;
  Result<void> set_position(std::string_view label, PhysicalPosition position) override;
  Result<void> set_position(std::string_view label, LogicalPosition position) override;
  Result<void> set_inner_size(std::string_view label, LogicalSize size) override;
  Result<void> set_min_inner_size(std::string_view label, std::optional<LogicalSize> size) override;
  Result<std::optional<Monitor>> current_monitor(std::string_view label) const override;

  Result<PhysicalPosition> cursor_position() const override;
  std::vector<Monitor> monitors() const override { return monitors_; }
  std::optional<Monitor> primary_monitor() const override;

  Result<void> set_title(std::string_view label, std::string_view title) override;
  Result<void> set_background_colour(std::string_view label, Colour colour) override;
  Result<void> set_blur(std::string_view label, bool on) override;
  Result<void> request_user_attention(std::string_view label, std::optional<UserAttention> kind) override;
  Result<std::string> current_url(std::string_view label) const override;
  Result<void> load_url(std::string_view label, std::string_view url) override;

  bool capture_protection_enforceable() const override { return false; }
  void set_capture_protected(std::string_view label, bool on) override;

  Result<void> emit_to(std::string_view label, std::string_view name, std::string_view payload_json) override;
  Result<void> emit_all(std::string_view name, std::string_view payload_json) override;
  Result<void> run_script(std::string_view label, std::string_view script) override;

  void register_scheme(std::string scheme, SchemeHandler handler) override;
  void set_command_handler(CommandHandler handler) override;
  void set_link_handler(LinkHandler handler) override { link_handler_ = std::move(handler); }
  ListenerId add_window_event_listener(WindowEventListener listener) override;
  void remove_window_event_listener(ListenerId id) override;

  void post(std::function<void()> task) override;
  void run() override;
  void quit() override;

 private:
  Result<void> injected(Op op, std::string_view label) const;
  Result<WindowRecord*> find(std::string_view label);
  Result<const WindowRecord*> find(std::string_view label) const;
  double scale_at(PhysicalPosition position) const;
  std::optional<Monitor> monitor_at(PhysicalPosition position) const;
  void notify(const WindowEvent& event);
  void forget(std::string_view label);
  // The window now shows `uri`; listeners hear of a new page unless only the fragment moved.
  void show_address(std::string_view label, std::string_view uri);
  std::optional<std::function<void()>> next_task(bool wait);

  std::map<std::string, WindowRecord, std::less<>> windows_;
  std::vector<Monitor> monitors_;
  double default_scale_ = 1;
  std::optional<PhysicalPosition> cursor_{PhysicalPosition{0, 0}};
  std::map<std::pair<Op, std::string>, std::string> failures_;
  std::vector<EmittedEvent> events_;
  std::vector<PageAnswer> page_answers_;
  std::map<std::string, SchemeHandler, std::less<>> schemes_;
  CommandHandler command_handler_;
  LinkHandler link_handler_;
  std::map<ListenerId, WindowEventListener> listeners_;
  ListenerId next_listener_ = 1;
  uint64_t next_call_ = 1;

  // The main-thread queue. Command replies hold it too, so that one answered after the host is
  // gone finds it closed instead of a dangling host.
  struct TaskQueue {
    std::mutex mutex;  // guards everything below
    std::condition_variable ready;
    std::deque<std::function<void()>> tasks;
    bool quit = false;
    bool closed = false;
    void post(std::function<void()> task);
  };
  std::shared_ptr<TaskQueue> queue_ = std::make_shared<TaskQueue>();
};

}  // namespace vantrel::platform
