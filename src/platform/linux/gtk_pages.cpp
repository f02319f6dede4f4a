// What the GTK host reaches into pages with: the custom URI schemes that serve them, the command
// bridge (its page side is in bridge_script.cpp), events, and the policy that keeps pages of other
// origins out of the program's windows.
#include <cstdio>
#include <utility>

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

}  // namespace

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

void GtkHost::on_page_committed(NativeWindow& w) {
  notify({WindowEvent::Kind::page_replaced, w.label});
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
