// What the GTK host reaches into pages with: the custom URI schemes that serve them, the command
// bridge (its page side is in bridge_script.cpp), events, the policy that keeps pages of other
// origins out of the program's windows, and what a window does when its page's web process ends.
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/bridge_script.hpp"
#include "platform/linux/gtk_host_internal.hpp"

namespace vantrel::platform::gtk {

namespace {

// The JS string property `name` of a message object, or nothing.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  auto value = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  GCharPtr text(jsc_value_to_string(value.get()));
  return std::string(text.get());
}

// A window whose web process ends this many times within kProcessEndsSpan stops loading its page
// again and says what happened: a page that brings its process down as it loads would otherwise
// take the machine's memory and processor in a loop.
constexpr size_t kProcessEndsBeforeStopping = 3;
constexpr std::chrono::seconds kProcessEndsSpan{60};

// Shown in place of the page. Its buttons answer the host through their own message handler: one
// loads the window's own page again, the other closes the window as its close button would, which
// a window that draws its own title bar (the main window) offers nowhere else.
constexpr const char* kStoppedPage = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Vantrel</title>
<style>
  html, body { margin: 0; height: 100%; background: #f5f6f8; color: #1d2330; font: 15px/1.5 system-ui, sans-serif; }
  main { max-width: 34rem; margin: 0 auto; padding: 14vh 1.5rem 0; }
  h1 { font-size: 1.35rem; margin: 0 0 .6rem; }
  button { font: inherit; padding: .45rem 1.3rem; border: 0; border-radius: 6px; background: #3a6ad6; color: #fff; cursor: pointer; }
  button + button { margin-left: .6rem; background: transparent; color: inherit; box-shadow: inset 0 0 0 1px #9aa3b5; }
  @media (prefers-color-scheme: dark) { html, body { background: #111318; color: #e6e8ee; } }
</style></head>
<body><main>
  <h1>This window stopped working</h1>
  <p>What draws this window ended unexpectedly several times within a minute. The system may have
  run short of memory, or another program ended it. Anything not yet saved in the window was lost.</p>
  <p><button type="button" autofocus value="again">Try again</button><button type="button" value="close">Close</button></p>
</main>
<script>
  for (const button of document.querySelectorAll("button"))
    button.addEventListener("click", () => webkit.messageHandlers.vantrelStoppedPage.postMessage(button.value));
</script></body></html>
)HTML";

}  // namespace

void on_stopped_page_message_signal(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                    gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  w->host->on_stopped_page_message(*w, webkit_javascript_result_get_js_value(result));
}

void on_script_message_signal(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  w->host->on_script_message(*w, webkit_javascript_result_get_js_value(result));
}

gboolean on_decide_policy_signal(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  return w->host->on_decide_policy(*w, decision, type);
}

GtkWidget* on_create_signal(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  return GTK_WIDGET(w->host->on_create(*w, action));
}

void on_load_changed_signal(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A committed load is a new document in the view (a navigation away, a reload): the page before is
  // gone. A move within the page commits no load.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* w = static_cast<NativeWindow*>(data);
  w->host->on_page_committed(*w);
}

void on_web_process_terminated_signal(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  // Whatever ended it (a crash, the out-of-memory killer, a kill): the window's own end disconnects
  // this before it ends the process itself.
  auto* w = static_cast<NativeWindow*>(data);
  w->host->on_web_process_ended(*w);
}

void GtkHost::on_page_committed(NativeWindow& w) {
  w.shows_stopped_page = std::exchange(w.stopped_page_asked, false);
  notify({WindowEvent::Kind::page_replaced, w.label});
}

void GtkHost::on_web_process_ended(NativeWindow& w) {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(w.process_ends, [&](auto at) { return now - at > kProcessEndsSpan; });
  w.process_ends.push_back(now);
  const bool again_and_again = w.process_ends.size() >= kProcessEndsBeforeStopping;
  const std::string label = w.label;
  const uint64_t serial = w.serial;
  // The page is gone with its process: what it started ends now, not when the next page commits,
  // which a process that cannot start would put off for ever.
  notify({WindowEvent::Kind::page_replaced, label});
  // A listener may have destroyed the window; only a record still in the map may be touched.
  auto again = find(label);
  if (!again || (*again)->serial != serial) return;
  if (!again_and_again) {
    load_page_again(**again);
  } else if ((*again)->settings.closes_when_stopped) {
    (void)close(label);
  } else {
    show_stopped_page(**again);
  }
}

namespace {

// Whether the view holds a page of its own: not before its first page commits, when a process
// that ended took the address it was loading along (the view then says "" or about:blank).
bool holds_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && *uri != '\0' && std::string_view(uri) != "about:blank" &&
         webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view)) != nullptr;
}

}  // namespace

void GtkHost::load_page_again(NativeWindow& w) {
  // The view's reload starts a new web process for the entry it showed; a view that never showed
  // one loads the window's own page.
  if (!holds_page(w.view.get())) return load_own_page(w);
  w.stopped_page_asked = false;
  webkit_web_view_reload(w.view.get());
}

void GtkHost::load_own_page(NativeWindow& w) {
  w.stopped_page_asked = false;
  webkit_web_view_load_uri(w.view.get(), w.own_page.c_str());
}

void GtkHost::show_stopped_page(NativeWindow& w) {
  // Shown under the address of the window's own page, which is what trying again loads, whatever the
  // view held when it stopped: the page keeps the window's origin, and its reload loads that page too.
  w.stopped_page_asked = true;
  webkit_web_view_load_alternate_html(w.view.get(), kStoppedPage, w.own_page.c_str(), w.own_page.c_str());
}

void GtkHost::on_stopped_page_message(NativeWindow& w, JSCValue* message) {
  // Only the page the host put in the window's place is answered: any other could post the same.
  if (!w.shows_stopped_page || message == nullptr || !jsc_value_is_string(message)) return;
  const GCharPtr text(jsc_value_to_string(message));
  const std::string_view answer = text.get();
  if (answer == "again") load_own_page(w);
  if (answer == "close") (void)close(w.label);
}

Result<void> GtkHost::retry_stopped_page(std::string_view label) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  if ((*w)->shows_stopped_page || (*w)->stopped_page_asked) load_own_page(**w);
  return {};
}

bool GtkHost::on_decide_policy(NativeWindow& w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return false;
  }
  auto* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && w.settings.navigation) {
    // A copy: the handler may close windows, this one included, while it runs.
    const NavigationHandler allowed = w.settings.navigation;
    if (uri && allowed(uri)) return false;
    webkit_policy_decision_ignore(decision);
    return true;
  }
  // The window's new-window handler decides when WebKit asks for the view (the `create` signal).
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && w.settings.new_window) return false;
  const bool own = uri && is_app_origin(uri);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // Loads the host starts itself, scheme answers and in-page navigation stay as they are.
    if (own || webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
      return false;
    }
  }
  // Pages never open windows of their own: the shell's commands do that.
  webkit_policy_decision_ignore(decision);
  if (!own && uri && link_handler_) link_handler_(uri);
  return true;
}

WebKitWebView* GtkHost::on_create(NativeWindow& w, WebKitNavigationAction* action) {
  if (!w.settings.new_window) return nullptr;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  NewWindowRequest request{uri ? uri : "", std::nullopt, std::nullopt};
  NativeWindow* built = nullptr;
  const PopupBuilder build = [&](const WindowSettings& settings) -> Result<void> {
    if (built != nullptr) return fail("this request already has its window");
    auto made = build_window(settings, w.view.get());
    if (!made) return std::unexpected(made.error());
    built = *made;
    return {};
  };
  const NewWindowHandler handler = w.settings.new_window;
  if (!handler(request, build) || built == nullptr) return nullptr;
  // The address asked for is the pop-up's own page; WebKit loads it in the view itself.
  if (!request.uri.empty()) built->own_page = request.uri;
  return built->view.get();
}

void GtkHost::evaluate(NativeWindow& w, const std::string& script) {
  webkit_web_view_evaluate_javascript(w.view.get(), script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

Result<void> GtkHost::emit_to(std::string_view label, std::string_view name, std::string_view payload_json) {
  if (auto r = check_event_name(name); !r) return r;
  auto w = find(label);
  if (!w) return {};
  // Only the application's own pages hear its events; a page of any other origin could read them.
  const char* uri = webkit_web_view_get_uri((*w)->view.get());
  if (!uri || !is_app_origin(uri)) return {};
  evaluate(**w, gtk::bridge_event_script(name, payload_json));
  return {};
}

Result<void> GtkHost::emit_all(std::string_view name, std::string_view payload_json) {
  if (auto r = check_event_name(name); !r) return r;
  for (const auto& label : window_labels()) {
    if (auto r = emit_to(label, name, payload_json); !r) return r;
  }
  return {};
}

Result<std::string> GtkHost::current_url(std::string_view label) const {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  const char* uri = webkit_web_view_get_uri((*w)->view.get());
  if (!uri) return fail("The window shows no page yet.");
  return std::string(uri);
}

Result<void> GtkHost::run_script(std::string_view label, std::string_view script) {
  auto w = find(label);
  if (!w) return std::unexpected(w.error());
  const char* uri = webkit_web_view_get_uri((*w)->view.get());
  if (!uri || !is_app_origin(uri)) return fail("That window does not show the application's own page.");
  evaluate(**w, std::string(script));
  return {};
}

void GtkHost::on_script_message(NativeWindow& w, JSCValue* message) {
  if (!message || !jsc_value_is_object(message)) return;
  const auto key = string_property(message, "key");
  if (!key || *key != invocation_key_) {
    std::fputs("vantrel: dropped a command message that did not carry this run's invocation key\n", stderr);
    return;
  }
  auto id = string_property(message, "id");
  auto name = string_property(message, "cmd");
  auto payload = string_property(message, "payload");
  if (!id || !name || !payload) return;
  const char* uri = webkit_web_view_get_uri(w.view.get());
  CommandCall call{w.label, uri ? uri : "", std::move(*name), std::move(*payload)};
  CommandReply reply(
      [link = link_, label = w.label, serial = w.serial, id = *id](bool ok, std::string json) {
        // The answer may come from any thread, and after the host is gone; the page is only touched
        // on the main thread, and only while the host lives.
        post_to_main([link, label, serial, id, ok, json = std::move(json)] {
          if (link->host) link->host->deliver_answer(label, serial, id, ok, json);
        });
      },
      [link = link_, label = w.label, serial = w.serial, id = *id](std::string bytes) {
        post_to_main([link, label, serial, id, bytes = std::move(bytes)] {
          if (link->host) link->host->deliver_bytes(label, serial, id, bytes);
        });
      },
      [link = link_, label = w.label, serial = w.serial, id = *id](json::TextSource text) {
        // The script is written here, on the thread that answered, straight from the answer: the
        // main thread only hands it to the page.
        post_to_main([link, label, serial, script = gtk::bridge_reply_script(id, text)] {
          if (link->host) link->host->deliver_script(label, serial, script);
        });
      });
  if (command_handler_) command_handler_(std::move(call), std::move(reply));
}

void GtkHost::deliver_answer(const std::string& label, uint64_t serial, const std::string& call_id, bool ok,
                             const std::string& json) {
  deliver_script(label, serial, gtk::bridge_reply_script(call_id, ok, json));
}

void GtkHost::deliver_script(const std::string& label, uint64_t serial, const std::string& script) {
  auto w = find(label);
  if (!w || (*w)->serial != serial) return;  // the calling window is gone
  evaluate(**w, script);
}

void GtkHost::deliver_bytes(const std::string& label, uint64_t serial, const std::string& call_id,
                            const std::string& bytes) {
  auto w = find(label);
  if (!w || (*w)->serial != serial) return;  // the calling window is gone
  evaluate(**w, gtk::bridge_bytes_reply_script(call_id, bytes));
}

void GtkHost::register_scheme(std::string scheme, SchemeHandler handler) {
  if (auto it = schemes_.find(scheme); it != schemes_.end()) {
    // WebKit keeps its first registration, which points at this entry: only the handler changes.
    it->second->handler = std::move(handler);
    return;
  }
  auto entry = std::make_unique<SchemeEntry>(SchemeEntry{this, scheme, std::move(handler)});
  auto* raw = entry.get();
  schemes_.emplace(scheme, std::move(entry));
  webkit_web_context_register_uri_scheme(
      context_.get(), scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        auto* e = static_cast<SchemeEntry*>(data);
        e->host->on_scheme_request(e->scheme, request);
      },
      raw, nullptr);
}

void GtkHost::on_scheme_request(const std::string& scheme, WebKitURISchemeRequest* request) {
  auto it = schemes_.find(scheme);
  if (it == schemes_.end()) return;
  SchemeRequest r;
  r.uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  r.path = path ? path : "/";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  r.method = method ? method : "GET";
  if (auto* view = webkit_uri_scheme_request_get_web_view(request)) {
    for (const auto& [label, w] : windows_) {
      if (w->view.get() == view) r.window = label;
    }
  }
  SchemeResponse answer = it->second->handler(r);

  auto* body = new std::string(std::move(answer.body));
  gtk::GBytesPtr bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body));
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes.get()));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response =
      GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
  if (!answer.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
  }
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace vantrel::platform::gtk
