#pragma once

// The GTK host's own parts, shared by its two files: gtk_host.cpp (windows, placement, the main
// loop) and gtk_pages.cpp (what reaches into pages: served schemes, the command bridge, events
// and the link policy). Nothing outside platform/linux includes this.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/gobject_ptr.hpp"
#include "platform/window_host.hpp"

namespace vantrel::platform::gtk {

inline int to_logical(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<int>(std::clamp(std::round(value), double(std::numeric_limits<int>::min()),
                                     double(std::numeric_limits<int>::max())));
}

inline uint32_t to_length(int value) {
  return value > 0 ? static_cast<uint32_t>(value) : 0;
}

inline int32_t to_coordinate(int64_t value) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Owns a toplevel window: destroys it unless GTK already has, then drops our reference.
class OwnedWindow {
 public:
  explicit OwnedWindow(GtkWidget* w) : widget_(GObjectPtr<GtkWidget>::retain(w)) {}
  OwnedWindow(const OwnedWindow&) = delete;
  OwnedWindow& operator=(const OwnedWindow&) = delete;
  ~OwnedWindow() {
    if (!destroyed_) gtk_widget_destroy(widget_.get());
  }
  GtkWidget* widget() const { return widget_.get(); }
  GtkWindow* window() const { return GTK_WINDOW(widget_.get()); }
  void mark_destroyed() { destroyed_ = true; }

 private:
  GObjectPtr<GtkWidget> widget_;
  bool destroyed_ = false;
};

// Runs a task on the main thread; safe from any thread.
void post_to_main(std::function<void()> task);

class GtkHost;

// Outlives the host in posted answers: an answer that arrives after the host is gone finds
// `host` empty. Read and written on the main thread only.
struct HostLink {
  GtkHost* host = nullptr;
};

struct NativeWindow {
  GtkHost* host = nullptr;
  uint64_t serial = 0;  // tells a window from a later one with the same label
  // The serial of the window whose view began the web process this view runs in: its own, or, for a
  // pop-up's view made related to its opener's, its opener's.
  uint64_t process_owner = 0;
  std::string label;
  WindowSettings settings;
  // The window's own page: the address it was made with (for a pop-up, the one its opener asked for)
  // or last told to load. Trying again after its page stopped loads it, whatever the view held.
  std::string own_page;
  GObjectPtr<WebKitUserContentManager> content;
  GObjectPtr<WebKitWebView> view;
  std::unique_ptr<OwnedWindow> window;
  GObjectPtr<GtkCssProvider> background_css;
  bool capture_protected = false;
  bool blur = false;
  PhysicalPosition last_position;
  PhysicalSize last_size;
  // When the view's web process ended within the last while, oldest first.
  std::vector<std::chrono::steady_clock::time_point> process_ends;
  // The page that says the window's page stopped: asked for and not yet shown, or shown now.
  bool stopped_page_asked = false;
  bool shows_stopped_page = false;
};

class GtkHost final : public WindowHost {
 public:
  GtkHost();
  ~GtkHost() override;

  Result<void> create_window(const WindowSettings& settings) override;
  bool has_window(std::string_view label) const override { return windows_.contains(label); }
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
  std::vector<Monitor> monitors() const override;
  std::optional<Monitor> primary_monitor() const override;

  Result<void> set_title(std::string_view label, std::string_view title) override;
  Result<void> set_background_colour(std::string_view label, Colour colour) override;
  Result<void> set_blur(std::string_view label, bool on) override;
  Result<void> request_user_attention(std::string_view label, std::optional<UserAttention> kind) override;
  Result<std::string> current_url(std::string_view label) const override;
  Result<void> load_url(std::string_view label, std::string_view url) override;
  Result<void> retry_stopped_page(std::string_view label) override;

  bool capture_protection_enforceable() const override { return false; }
  void set_capture_protected(std::string_view label, bool on) override;

  Result<void> emit_to(std::string_view label, std::string_view name, std::string_view payload_json) override;
  Result<void> emit_all(std::string_view name, std::string_view payload_json) override;
  Result<void> run_script(std::string_view label, std::string_view script) override;

  void register_scheme(std::string scheme, SchemeHandler handler) override;
  void set_command_handler(CommandHandler handler) override { command_handler_ = std::move(handler); }
  void set_link_handler(LinkHandler handler) override { link_handler_ = std::move(handler); }
  ListenerId add_window_event_listener(WindowEventListener listener) override;
  void remove_window_event_listener(ListenerId id) override { listeners_.erase(id); }

  void post(std::function<void()> task) override;
  void post_after_events(std::function<void()> task) override;
  void post_after_round_trip(std::function<void()> task) override;
  void run() override;
  void quit() override;

  // Signal entry points.
  void on_script_message(NativeWindow& w, JSCValue* message);
  void on_scheme_request(const std::string& scheme, WebKitURISchemeRequest* request);
  void on_destroyed(NativeWindow& w);
  void on_configure(NativeWindow& w);
  void on_focus(NativeWindow& w, bool in);
  void on_ready_to_show(NativeWindow& w);
  bool on_decide_policy(NativeWindow& w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void on_page_committed(NativeWindow& w);
  void on_web_process_ended(NativeWindow& w);
  void on_stopped_page_message(NativeWindow& w, JSCValue* message);
  WebKitWebView* on_create(NativeWindow& w, WebKitNavigationAction* action);

 private:
  struct SchemeEntry {
    GtkHost* host;
    std::string scheme;
    SchemeHandler handler;
  };

  Result<NativeWindow*> find(std::string_view label) const;
  // A new window; with `related`, the web view that takes a page's new-window request of that view.
  Result<NativeWindow*> build_window(const WindowSettings& settings, WebKitWebView* related);
  void deliver_answer(const std::string& label, uint64_t serial, const std::string& call_id, bool ok,
                      const std::string& json);
  void deliver_script(const std::string& label, uint64_t serial, const std::string& script);
  void deliver_bytes(const std::string& label, uint64_t serial, const std::string& call_id,
                     const std::string& bytes);
  void evaluate(NativeWindow& w, const std::string& script);
  // Loads the page the window showed when its web process ended, in a new process.
  void load_page_again(NativeWindow& w);
  void load_own_page(NativeWindow& w);
  void show_stopped_page(NativeWindow& w);
  void notify(const WindowEvent& event);
  int window_scale(const NativeWindow& w) const { return gtk_widget_get_scale_factor(w.window->widget()); }
  static Monitor describe(GdkMonitor* monitor);

  GObjectPtr<WebKitWebContext> context_;
  std::string invocation_key_ = gtk::new_invocation_key();
  std::map<std::string, std::unique_ptr<NativeWindow>, std::less<>> windows_;
  std::map<std::string, std::unique_ptr<SchemeEntry>, std::less<>> schemes_;
  CommandHandler command_handler_;
  LinkHandler link_handler_;
  std::map<ListenerId, WindowEventListener> listeners_;
  ListenerId next_listener_ = 1;
  uint64_t next_serial_ = 1;
  std::shared_ptr<HostLink> link_ = std::make_shared<HostLink>();
  bool quit_requested_ = false;
};

// The name of the script message handler the page that says a window stopped posts its buttons'
// answers to ("again", "close"); that page's script names it as well.
inline constexpr const char* kStoppedPageHandlerName = "vantrelStoppedPage";

// Signal entry points of the page side, connected when a window is created.
void on_script_message_signal(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
void on_stopped_page_message_signal(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
gboolean on_decide_policy_signal(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data);
GtkWidget* on_create_signal(WebKitWebView*, WebKitNavigationAction* action, gpointer data);
void on_load_changed_signal(WebKitWebView*, WebKitLoadEvent event, gpointer data);
void on_web_process_terminated_signal(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data);

}  // namespace vantrel::platform::gtk
