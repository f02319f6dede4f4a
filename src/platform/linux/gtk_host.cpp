#include "platform/linux/gtk_host.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/end_signals.hpp"
#include "platform/linux/bridge_script.hpp"
#include "platform/linux/gtk_host_internal.hpp"
#include "platform/relaunch.hpp"

namespace vantrel::platform {

namespace gtk {

namespace {

void post_at(int priority, std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  g_idle_add_full(
      priority,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Fixes a window's size for the user and the window system alike. GTK's own fixed size (a window
// that is not resizable) follows the natural size of the content, and a web view's natural size is
// the size of the page it laid out, which is the window's own: such a window could grow but never
// shrink. Hints of equal minimum and maximum keep the size the host asks for and nothing else.
void fix_size(GtkWindow* window, int width, int height) {
  GdkGeometry geometry{};
  geometry.min_width = geometry.max_width = width;
  geometry.min_height = geometry.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

// --- Signal trampolines: GTK calls these with the record as user data.

void on_destroy_signal(GtkWidget*, gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  w->host->on_destroyed(*w);
}

gboolean on_configure_signal(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  w->host->on_configure(*w);
  return FALSE;
}

gboolean on_focus_in_signal(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  w->host->on_focus(*w, true);
  return FALSE;
}

gboolean on_focus_out_signal(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  w->host->on_focus(*w, false);
  return FALSE;
}

void on_ready_to_show_signal(WebKitWebView*, gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  w->host->on_ready_to_show(*w);
}

// Hands what the window's pages post to window.webkit.messageHandlers[name] to `received`.
bool receive_messages(NativeWindow& w, const char* name, GCallback received) {
  // Formatted rather than joined with `+`: g++ 12 misreads the joined form at -O2 (-Warray-bounds).
  const std::string signal = fmt::format("script-message-received::{}", name);
  g_signal_connect(w.content.get(), signal.c_str(), received, &w);
  return webkit_user_content_manager_register_script_message_handler(w.content.get(), name);
}

}  // namespace

void post_to_main(std::function<void()> task) {
  post_at(G_PRIORITY_DEFAULT, std::move(task));
}

// --- Host.

GtkHost::GtkHost() {
  link_->host = this;
  context_ = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
  auto* security = webkit_web_context_get_security_manager(context_.get());
  const std::string scheme(kAppScheme);
  // The application's pages are a secure context, and their modules and fonts load with CORS.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

GtkHost::~GtkHost() {
  link_->host = nullptr;
  listeners_.clear();
  // Destroying a window calls back into on_destroyed, which erases it from the map.
  while (!windows_.empty()) {
    auto it = windows_.begin();
    auto record = std::move(it->second);
    windows_.erase(it);
    g_signal_handlers_disconnect_by_data(record->window->widget(), record.get());
    g_signal_handlers_disconnect_by_data(record->content.get(), record.get());
    g_signal_handlers_disconnect_by_data(record->view.get(), record.get());
  }
}

std::vector<std::string> GtkHost::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, w] : windows_) labels.push_back(label);
  return labels;
}

Result<NativeWindow*> GtkHost::find(std::string_view label) const {
  auto it = windows_.find(label);
  if (it == windows_.end()) return no_window(label);
  return it->second.get();
}

Result<void> GtkHost::create_window(const WindowSettings& s) {
  auto made = build_window(s, nullptr);
  if (!made) return std::unexpected(made.error());
  return {};
}

Result<NativeWindow*> GtkHost::build_window(const WindowSettings& s, WebKitWebView* related) {
  if (auto free = check_label_free(*this, s.label); !free) return std::unexpected(std::move(free.error()));
  auto w = std::make_unique<NativeWindow>();
  w->host = this;
  w->serial = next_serial_++;
  w->label = s.label;
  w->settings = s;
  w->own_page = s.external_url ? *s.external_url : app_page_uri(s.page);

  w->content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  const std::string bootstrap = gtk::bridge_bootstrap(invocation_key_);
  auto* script = webkit_user_script_new(bootstrap.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->content.get(), script);
  webkit_user_script_unref(script);
  if (!receive_messages(*w, gtk::kBridgeHandlerName, G_CALLBACK(on_script_message_signal)) ||
      !receive_messages(*w, kStoppedPageHandlerName, G_CALLBACK(on_stopped_page_message_signal))) {
    g_signal_handlers_disconnect_by_data(w->content.get(), w.get());
    return fail("the command bridge could not be registered");
  }

  w->process_owner = w->serial;
  if (related != nullptr) {
    // A pop-up's view shares its opener's context and process, so the page keeps its link to it.
    for (const auto& [label, other] : windows_)
      if (other->view.get() == related) w->process_owner = other->process_owner;
    w->view = GObjectPtr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", w->content.get(), nullptr)));
  } else {
    w->view = GObjectPtr<WebKitWebView>::adopt(
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                     "user-content-manager", w->content.get(), nullptr)));
  }

  auto* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = std::make_unique<OwnedWindow>(widget);
  auto* window = w->window->window();
  gtk_window_set_title(window, s.title.c_str());
  gtk_window_set_decorated(window, s.decorations);
  gtk_window_set_keep_above(window, s.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, s.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, s.skip_taskbar);
  gtk_window_set_focus_on_map(window, s.focused);
  if (s.transparent) {
    if (auto* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)))
      gtk_widget_set_visual(widget, visual);
    gtk_widget_set_app_paintable(widget, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view.get(), &clear);
  }
  const int width = to_logical(s.inner_size.width), height = to_logical(s.inner_size.height);
  gtk_window_set_default_size(window, width, height);
  if (!s.resizable) fix_size(window, width, height);
  if (s.min_inner_size && s.resizable) {
    GdkGeometry geometry{};
    geometry.min_width = to_logical(s.min_inner_size->width);
    geometry.min_height = to_logical(s.min_inner_size->height);
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (s.position) {
    gtk_window_move(window, to_logical(s.position->x), to_logical(s.position->y));
  } else {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view.get()));

  g_signal_connect(w->view.get(), "decide-policy", G_CALLBACK(on_decide_policy_signal), w.get());
  g_signal_connect(w->view.get(), "load-changed", G_CALLBACK(on_load_changed_signal), w.get());
  g_signal_connect(w->view.get(), "web-process-terminated", G_CALLBACK(on_web_process_terminated_signal),
                   w.get());
  // A page left for another is not kept to be brought back as it was: its streams ended as it was
  // left, and a page restored with them would wait on them for ever. Back and forward load it anew.
  webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(w->view.get()), FALSE);
  if (s.new_window) {
    // The page's scripts may ask for windows outside a click too: the handler decides them all.
    webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(w->view.get()),
                                                                  TRUE);
    g_signal_connect(w->view.get(), "create", G_CALLBACK(on_create_signal), w.get());
  }
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy_signal), w.get());
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure_signal), w.get());
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in_signal), w.get());
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out_signal), w.get());

  gtk_widget_show(GTK_WIDGET(w->view.get()));
  auto* record = w.get();
  windows_.emplace(s.label, std::move(w));
  if (related != nullptr) {
    // WebKit loads the requested address itself, and the window shows once the page may be seen.
    g_signal_connect(record->view.get(), "ready-to-show", G_CALLBACK(on_ready_to_show_signal), record);
    return record;
  }
  webkit_web_view_load_uri(record->view.get(), record->own_page.c_str());
  if (s.visible) gtk_widget_show(widget);
  if (s.visible && s.focused) gtk_window_present(record->window->window());
  return record;
}

void GtkHost::on_ready_to_show(NativeWindow& w) {
  // The page's requested position is used unless the window was given one; its size never is.
  if (!w.settings.position) {
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(w.view.get()), &geometry);
    if (geometry.x != 0 || geometry.y != 0) gtk_window_move(w.window->window(), geometry.x, geometry.y);
  }
  if (w.settings.visible) gtk_widget_show(w.window->widget());
  if (w.settings.visible && w.settings.focused) gtk_window_present(w.window->window());
}

Result<void> GtkHost::load_url(std::string_view label, std::string_view url) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  (*w)->own_page = url;
  webkit_web_view_load_uri((*w)->view.get(), (*w)->own_page.c_str());
  return {};
}

Result<void> GtkHost::show(std::string_view label) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  gtk_widget_show((*w)->window->widget());
  return {};
}

Result<void> GtkHost::hide(std::string_view label) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  gtk_widget_hide((*w)->window->widget());
  return {};
}

Result<void> GtkHost::focus(std::string_view label) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  gtk_window_present((*w)->window->window());
  return {};
}

Result<void> GtkHost::unminimize(std::string_view label) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  gtk_window_deiconify((*w)->window->window());
  return {};
}

Result<void> GtkHost::minimize(std::string_view label) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  gtk_window_iconify((*w)->window->window());
  return {};
}

Result<void> GtkHost::toggle_maximize(std::string_view label) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  GtkWindow* window = (*w)->window->window();
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
  return {};
}

Result<void> GtkHost::start_dragging(std::string_view label) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display((*w)->window->widget()));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return fail("The window could not follow the pointer: no pointer is attached.");
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag((*w)->window->window(), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

Result<void> GtkHost::close(std::string_view label) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  // The same request as the title bar's close button; the window goes when it is handled. GTK 3
  // drops the request of a window it never realised (one created hidden and never shown):
  // realising it, which shows nothing, lets the request take GTK's own path.
  GtkWidget* widget = (*w)->window->widget();
  if (!gtk_widget_get_realized(widget)) gtk_widget_realize(widget);
  gtk_window_close((*w)->window->window());
  return {};
}

Result<void> GtkHost::destroy(std::string_view label) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  gtk_widget_destroy((*w)->window->widget());
  return {};
}

void GtkHost::on_destroyed(NativeWindow& w) {
  w.window->mark_destroyed();
  g_signal_handlers_disconnect_by_data(w.view.get(), &w);
  g_signal_handlers_disconnect_by_data(w.content.get(), &w);
  g_signal_handlers_disconnect_by_data(w.window->widget(), &w);
  const std::string label = w.label;
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second.get() != &w) return;
  // The record goes before the listeners hear of it, so that they see the window as gone.
  auto record = std::move(it->second);
  windows_.erase(it);
  // The web process goes at once with the last window whose view runs in it: left to the engine, it
  // ends only once the loop comes back to the engine's own work. A process the engine is still
  // starting cannot be ended yet; the engine ends that one once it has started.
  const bool shared = std::ranges::any_of(
      windows_, [&](const auto& entry) { return entry.second->process_owner == record->process_owner; });
  if (!shared) webkit_web_view_terminate_web_process(record->view.get());
  record.reset();
  notify({WindowEvent::Kind::destroyed, label});
  if (windows_.empty()) quit();
}

void GtkHost::on_configure(NativeWindow& w) {
  const std::string label = w.label;
  const uint64_t serial = w.serial;
  const auto position = outer_position(label);
  const auto size = inner_size(label);
  if (position && *position != w.last_position) {
    w.last_position = *position;
    notify({WindowEvent::Kind::moved, label, *position});
  }
  // A listener may have destroyed the window; only a record still in the map may be touched.
  auto again = find(label);
  if (!again || (*again)->serial != serial) return;
  if (size && *size != (*again)->last_size) {
    (*again)->last_size = *size;
    notify({WindowEvent::Kind::resized, label, {}, *size});
  }
}

void GtkHost::on_focus(NativeWindow& w, bool in) {
  notify({in ? WindowEvent::Kind::focused : WindowEvent::Kind::unfocused, w.label});
}

void GtkHost::notify(const WindowEvent& event) {
  auto listeners = listeners_;
  for (const auto& [id, listener] : listeners) listener(event);
}

ListenerId GtkHost::add_window_event_listener(WindowEventListener listener) {
  const auto id = next_listener_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

Result<PhysicalPosition> GtkHost::outer_position(std::string_view label) const {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  int x = 0, y = 0;
  gtk_window_get_position((*w)->window->window(), &x, &y);
  const int s = window_scale(**w);
  return PhysicalPosition{to_coordinate(int64_t(x) * s), to_coordinate(int64_t(y) * s)};
}

Result<PhysicalSize> GtkHost::outer_size(std::string_view label) const {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  const int s = window_scale(**w);
  if (auto* gdk = gtk_widget_get_window((*w)->window->widget())) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return PhysicalSize{to_length(frame.width * s), to_length(frame.height * s)};
  }
  return inner_size(label);
}

Result<PhysicalSize> GtkHost::inner_size(std::string_view label) const {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  int width = 0, height = 0;
  if ((*w)->settings.resizable) {
    gtk_window_get_size((*w)->window->window(), &width, &height);
  } else {
    // A window fixed at a size has it from the moment it is asked for; GTK would tell the old size
    // until the window system has applied the new one, and a second change asked for before then
    // would start from the wrong shape.
    width = to_logical((*w)->settings.inner_size.width);
    height = to_logical((*w)->settings.inner_size.height);
  }
  const int s = window_scale(**w);
  return PhysicalSize{to_length(width * s), to_length(height * s)};
}

Result<double> GtkHost::scale_factor(std::string_view label) const {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  return static_cast<double>(window_scale(**w));
}

Result<void> GtkHost::set_position(std::string_view label, PhysicalPosition position) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  const double s = window_scale(**w);
  gtk_window_move((*w)->window->window(), to_logical(position.x / s), to_logical(position.y / s));
  return {};
}

Result<void> GtkHost::set_position(std::string_view label, LogicalPosition position) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  gtk_window_move((*w)->window->window(), to_logical(position.x), to_logical(position.y));
  return {};
}

Result<void> GtkHost::set_inner_size(std::string_view label, LogicalSize size) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  const int width = std::max(1, to_logical(size.width)), height = std::max(1, to_logical(size.height));
  if (!(*w)->settings.resizable) {
    fix_size((*w)->window->window(), width, height);
    (*w)->settings.inner_size = {double(width), double(height)};
  }
  gtk_window_resize((*w)->window->window(), width, height);
  return {};
}

Result<void> GtkHost::set_min_inner_size(std::string_view label, std::optional<LogicalSize> size) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  GdkGeometry geometry{};
  if (size) {
    geometry.min_width = to_logical(size->width);
    geometry.min_height = to_logical(size->height);
  }
  gtk_window_set_geometry_hints((*w)->window->window(), nullptr, &geometry,
                                size ? GDK_HINT_MIN_SIZE : GdkWindowHints(0));
  (*w)->settings.min_inner_size = size;
  return {};
}

Monitor GtkHost::describe(GdkMonitor* monitor) {
  Monitor m;
  if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
  const int s = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle frame{}, area{};
  gdk_monitor_get_geometry(monitor, &frame);
  gdk_monitor_get_workarea(monitor, &area);
  auto physical = [s](const GdkRectangle& r) {
    return PhysicalRect{{to_coordinate(int64_t(r.x) * s), to_coordinate(int64_t(r.y) * s)},
                        {to_length(r.width * s), to_length(r.height * s)}};
  };
  m.frame = physical(frame);
  m.work_area = physical(area);
  m.scale_factor = s;
  return m;
}

Result<std::optional<Monitor>> GtkHost::current_monitor(std::string_view label) const {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  auto* display = gtk_widget_get_display((*w)->window->widget());
  GdkMonitor* monitor = nullptr;
  if (auto* gdk = gtk_widget_get_window((*w)->window->widget())) {
    monitor = gdk_display_get_monitor_at_window(display, gdk);
  } else {
    int x = 0, y = 0;
    gtk_window_get_position((*w)->window->window(), &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  if (!monitor) return std::optional<Monitor>();
  return std::optional<Monitor>(describe(monitor));
}

Result<PhysicalPosition> GtkHost::cursor_position() const {
  auto* display = gdk_display_get_default();
  auto* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  auto* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("no pointer device");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  auto* monitor = gdk_display_get_monitor_at_point(display, x, y);
  const int s = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
  return PhysicalPosition{to_coordinate(int64_t(x) * s), to_coordinate(int64_t(y) * s)};
}

std::vector<Monitor> GtkHost::monitors() const {
  std::vector<Monitor> out;
  auto* display = gdk_display_get_default();
  if (!display) return out;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) out.push_back(describe(gdk_display_get_monitor(display, i)));
  return out;
}

std::optional<Monitor> GtkHost::primary_monitor() const {
  auto* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // X servers without a marked primary (Xvfb among them) still have a first monitor.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  return describe(monitor);
}

Result<void> GtkHost::set_title(std::string_view label, std::string_view title) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  gtk_window_set_title((*w)->window->window(), std::string(title).c_str());
  return {};
}

Result<void> GtkHost::set_background_colour(std::string_view label, Colour colour) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  const GdkRGBA rgba{colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, colour.a / 255.0};
  webkit_web_view_set_background_color((*w)->view.get(), &rgba);
  auto* context = gtk_widget_get_style_context((*w)->window->widget());
  if (!(*w)->background_css) {
    (*w)->background_css = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER((*w)->background_css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  GCharPtr rgba_text(gdk_rgba_to_string(&rgba));
  const std::string css = std::string("window { background-color: ") + rgba_text.get() + "; }";
  gtk::GErrorPtr error;
  GError* raw = nullptr;
  if (!gtk_css_provider_load_from_data((*w)->background_css.get(), css.c_str(), -1, &raw)) {
    error.reset(raw);
    return fail(error ? error->message : "the colour was not taken");
  }
  return {};
}

Result<void> GtkHost::set_blur(std::string_view label, bool on) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  // X11 has no blur behind a window to ask for; the wish is kept and nothing else happens.
  (*w)->blur = on;
  return {};
}

Result<void> GtkHost::request_user_attention(std::string_view label, std::optional<UserAttention> kind) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  gtk_window_set_urgency_hint((*w)->window->window(), kind.has_value());
  return {};
}

void GtkHost::set_capture_protected(std::string_view label, bool on) {
  // X11 offers no way to keep a window out of screenshots or screen sharing.
  if (auto w = find(label)) (*w)->capture_protected = on;
}

void GtkHost::post(std::function<void()> task) {
  post_to_main(std::move(task));
}

void GtkHost::post_after_events(std::function<void()> task) {
  // The display's events are taken at the default priority, and while any has come from the X
  // server (waiting in the connection or in GDK's queue), the loop takes them before anything of
  // an idle priority.
  post_at(G_PRIORITY_DEFAULT_IDLE, std::move(task));
}

void GtkHost::post_after_round_trip(std::function<void()> task) {
  post_to_main([task = std::move(task)]() mutable {
    // Once the X server has answered, whatever it sent before the answer waits in GDK's queue.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
    post_at(G_PRIORITY_DEFAULT_IDLE, std::move(task));
  });
}

void GtkHost::run() {
  if (std::exchange(quit_requested_, false)) return;
  gtk_main();
}

void GtkHost::quit() {
  if (gtk_main_level() > 0) {
    gtk_main_quit();
  } else {
    quit_requested_ = true;
  }
}

}  // namespace gtk

Result<std::unique_ptr<WindowHost>> make_gtk_host(const ProgramLook& program) {
  setenv("GDK_BACKEND", "x11", 0);
  // The class hint is read when the display opens, so both names are set before.
  if (!program.name.empty()) g_set_prgname(std::string(program.name).c_str());
  if (!program.class_name.empty()) gdk_set_program_class(std::string(program.class_name).c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("no display could be opened for the windows");
  const size_t icon_bytes = size_t(program.icon_size) * size_t(program.icon_size) * 4;
  if (program.icon_size > 0 && program.icon_rgba.size() == icon_bytes) {
    GBytes* bytes = g_bytes_new(program.icon_rgba.data(), icon_bytes);
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, program.icon_size,
                                                program.icon_size, program.icon_size * 4);
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  return std::unique_ptr<WindowHost>(new gtk::GtkHost());
}

namespace {

// The write end of the pipe through which the end signals' handler wakes the main loop, and its read end.
std::atomic<int> end_signal_pipe{-1};
std::atomic<int> end_signal_reader{-1};

// Runs on whichever thread the system picks: notes the signal at once, where a restart in place looks
// for it right before its exec, and leaves the rest to the loop. Only the first is the program's to
// answer: a second such signal ends the process as by default, also while the loop cannot run (the
// display gone, and the program waiting for the session's tokens to be saved).
void take_end_signal(int signal) {
  const int saved = errno;
  note_end_signal(signal);
  end_signals_by_default(take_end_signal);
  const auto number = static_cast<unsigned char>(signal);
  if (const int fd = end_signal_pipe.load(); fd >= 0) (void)!::write(fd, &number, 1);
  errno = saved;
}

}  // namespace

void on_end_signals(std::function<void(int signal)> asked_to_end) {
  int ends[2];
  // Without the pipe the signals keep their defaults: each still ends the process, at once.
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  end_signal_pipe.store(ends[1]);
  end_signal_reader.store(ends[0]);
  // Kept for the life of the process, like the handlers.
  auto* answer = new std::function<void(int)>(std::move(asked_to_end));
  catch_end_signals(take_end_signal);
  g_unix_fd_add(
      ends[0], G_IO_IN,
      [](gint fd, GIOCondition, gpointer data) -> gboolean {
        unsigned char number = 0;
        if (::read(fd, &number, 1) != 1) return G_SOURCE_CONTINUE;
        (*static_cast<std::function<void(int)>*>(data))(number);
        return G_SOURCE_REMOVE;
      },
      answer);
}

bool end_at_once_on_end_signals() {
  end_signals_by_default(take_end_signal);
  // The loop reads the first signal's note as it answers it; a note left unread came after it ended.
  unsigned char number = 0;
  const int reader = end_signal_reader.load();
  return reader >= 0 && ::read(reader, &number, 1) == 1;
}

}  // namespace vantrel::platform
