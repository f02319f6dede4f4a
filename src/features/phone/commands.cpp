/*
 * Gates and validates the phone commands that windows send, then passes the work to the phone
 * runtime or the service. A handler typically turns its window into an owner, checks its
 * arguments, does the work and returns the first failure it meets. Where a reply is fetched for an
 * owner, the scope is checked again afterwards, so an answer is dropped if that check fails.
 * Activation and restore both finish in connect_activated. The managed Zoom handlers take no
 * window and relay to the service, and register_commands ties every handler to its command name.
 */
#include "features/phone/commands.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include "api/app_session.hpp"
#include "api/crm_session.hpp"
#include "api/relay.hpp"
#include "features/phone/activation.hpp"
#include "features/phone/records.hpp"
#include "features/phone/runtime.hpp"
#include "features/phone/scope.hpp"
#include "features/phone/store.hpp"
#include "features/phone/zoom_window.hpp"
#include "platform/window_host.hpp"
#include "shell/log.hpp"
#include "shell/run.hpp"

namespace vantrel::features::phone {
namespace {

using api::Method;
using shell::App;
using shell::CallingWindow;

constexpr std::string_view kWorkerStopped = "The phone worker stopped.";

// The blocking bodies run inline on the command's pool thread: the pool starts another thread
// whenever none is idle, so a phone operation's waits never hold other commands up. A body that
// ends abnormally answers with the command's own sentence.
template <class F>
auto blocking(std::string_view stopped, F&& body) -> decltype(body()) {
  // A failure the body returns passes through untouched. Only a thrown std::exception is swapped
  // for the fixed sentence, so the exception's own text does not reach the window.
  try {
    return body();
  } catch (const std::exception&) {
    return fail(std::string(stopped));
  }
}

// --- connect, disconnect, forget -------------------------------------------------------------

Result<PhoneState> native_phone_connect(App& app, const CallingWindow& window, Provision profile, std::string line) {
  auto owner = phone_caller_scope(app, window.label);
  // The checks share one lambda so that every early failure leaves through the single wipe below.
  // Their order decides which error is shown: scope, then SIP fields, then the line, which must
  // itself pass as a number that can be called.
  auto checked = [&]() -> Result<void> {
    if (!owner) return std::unexpected(owner.error());
    if (auto ok = check_sip_fields(profile); !ok) return ok;
    return check_phone_command("call", line);
  }();
  if (!checked) {
    // A std::string does not clear its memory when it is destroyed, so a refused password is
    // overwritten here. An accepted one moves on with the profile instead.
    sodium_memzero(profile.password.data(), profile.password.size());
    return std::unexpected(checked.error());
  }
  return blocking(kWorkerStopped,
                  [&] { return connect_phone_blocking(app, *owner, std::move(profile), line); });
}

Result<void> native_phone_disconnect(App& app, const CallingWindow& window) {
  auto owner = phone_caller_scope(app, window.label);
  if (!owner) return std::unexpected(owner.error());
  return blocking("Could not stop the phone.", [&] { return disconnect_phone_blocking(app, *owner); });
}

Result<void> native_phone_forget(App& app, const CallingWindow& window) {
  // Taken before the scope is read: after waiting for a running activation, the owner is worked
  // out afresh rather than remembered from before the wait.
  auto activation = lock_activation();
  auto owner = phone_caller_scope(app, window.label);
  if (!owner) return std::unexpected(owner.error());
  return blocking(kWorkerStopped, [&] { return forget_phone_blocking(app, *owner); });
}

// --- activation and restore ------------------------------------------------------------------

Result<Enrollment> prepare_enrollment(App& app, const std::string& owner, const std::string& line_id,
                                      const std::string& source) {
  // Picks the enrollment to activate, in this order: the owner's current one if it is for this
  // line and source, the one stored under this line's key, or a new one. It is saved before it is
  // returned, so the platform is not asked to activate an enrollment that could not be stored.
  if (auto ok = recheck_scope(app, owner); !ok) return std::unexpected(ok.error());
  auto central = load_current_enrollment(owner);
  if (!central) return std::unexpected(central.error());
  std::optional<Enrollment> candidate;
  if (*central) {
    auto& c = **central;
    // The current enrollment is also written under its own line key. After a switch from line A to
    // line B, a later request for A can then find it again through the read below.
    if (auto ok = write_enrollment(line_key(c.owner, c.source, c.line_id), c); !ok) return std::unexpected(ok.error());
    if (c.line_id == line_id && c.source == source) candidate = c;
  }
  if (!candidate) {
    auto stored = read_enrollment(owner, line_key(owner, source, line_id));
    if (!stored) return std::unexpected(stored.error());
    candidate = *stored ? **stored : new_enrollment(owner, line_id, source);
  }
  // A current enrollment was already matched above, so this mainly guards what came out of
  // storage: a record that names another line or source than the one asked for is refused before
  // it can be saved.
  if (candidate->line_id != line_id || candidate->source != source)
    return fail("This computer is registered to another line. Contact support before changing its assignment.");
  if (auto ok = save_enrollment(*candidate); !ok) return std::unexpected(ok.error());
  return *candidate;
}

Result<PhoneConnection> connect_activated(App& app, const std::string& owner, const Enrollment& enrollment,
                                          Activated& activated, bool reuse) {
  // `reuse` is false straight after an activation and true on restore. The body captures by
  // reference, which works because blocking runs it before returning.
  auto result = blocking(kWorkerStopped, [&] {
    return connect_activated_phone_blocking(app, owner, enrollment.installation,
                                            ActivatedProfile{activated.profile, activated.line}, reuse,
                                            [&] { remember_calling_lease(owner); });
  });
  // Reached after success and failure alike, since blocking turns a thrown std::exception into a
  // result. The caller's own copy is overwritten, so `activated` cannot serve for a second
  // connect.
  sodium_memzero(activated.profile.password.data(), activated.profile.password.size());
  return result;
}

Result<PhoneConnection> native_phone_activate(App& app, const CallingWindow& window, std::string line_id,
                                              std::string source) {
  // Held until the function returns, so a forget cannot slip in between saving the enrollment and
  // connecting with it.
  auto activation = lock_activation();
  auto owner = phone_caller_scope(app, window.label);
  if (!owner) return std::unexpected(owner.error());
  if (line_id.empty() || line_id.size() > 128 || !is_line_source(source)) return fail("Select an assigned phone line.");
  // Comes before prepare_enrollment, so a request refused because a phone is running writes
  // nothing.
  if (phone_running()) return fail("Disconnect your current phone before activating this computer.");
  auto enrollment =
      blocking("Could not register this computer.", [&] { return prepare_enrollment(app, *owner, line_id, source); });
  if (!enrollment) return std::unexpected(enrollment.error());
  auto activated = activate_computer(app, *enrollment);
  if (!activated) return std::unexpected(activated.error());
  // Set only once the platform has accepted, because restore_phone_of activates and connects a
  // current enrollment that is marked enabled.
  enrollment->enabled = true;
  auto saved = blocking("Could not save computer activation.", [&]() -> Result<void> {
    // The platform's answer can take minutes, and the scope may have changed meanwhile. It is
    // checked again before anything is written.
    if (auto ok = recheck_scope(app, *owner); !ok) return ok;
    if (auto ok = save_enrollment(*enrollment); !ok) return ok;
    // Comes last, so the credential is still there if saving the enrollment fails.
    return remove_phone_credential(*owner);
  });
  if (!saved) return std::unexpected(saved.error());
  return connect_activated(app, *owner, *enrollment, *activated, false);
}

// Brings the phone of `owner` up as the page does when it opens: this computer's activated line,
// else the profile saved with the last connect.
Result<std::optional<PhoneConnection>> restore_phone_of(App& app, const std::string& owner) {
  {
    // The inner block confines the lock to the activated path. Resuming a saved profile happens
    // after it is released.
    auto activation = lock_activation();
    auto enrollment =
        blocking("Could not read computer activation.", [&] { return load_current_enrollment(owner); });
    if (!enrollment) return std::unexpected(enrollment.error());
    // An enabled enrollment settles the outcome: if its activation or connect fails, that error is
    // returned and the saved profile is not tried. The fallback is for a missing or disabled
    // enrollment only.
    if (*enrollment && (*enrollment)->enabled) {
      auto activated = activate_computer(app, **enrollment);
      if (!activated) return std::unexpected(activated.error());
      auto connection = connect_activated(app, owner, **enrollment, *activated, true);
      if (!connection) return std::unexpected(connection.error());
      return std::optional<PhoneConnection>(std::move(*connection));
    }
  }
  return blocking(kWorkerStopped, [&] { return resume_saved_phone(app, owner); });
}

Result<std::optional<PhoneConnection>> native_phone_restore(App& app, const CallingWindow& window) {
  // Comes first, so a window that is refused causes no account load and no state event.
  if (auto ok = native_calling_available(app, window.label, false); !ok) return std::unexpected(ok.error());
  bool signed_in = false, crm = false;
  {
    // Only two flags are copied out under the state lock. It is released before the loads below,
    // which work on the same app.
    auto state = shell::lock_state(app);
    signed_in = state->device_token.has_value();
    // The `signed_in` test must stay on the left: it keeps an absent token from being
    // dereferenced.
    crm = signed_in && *state->device_token != api::kLocalSession;
  }
  // A token can be present while there is no phone scope yet. The account is then loaded, by the
  // kind of session, and the state is sent out. Whether that was enough is decided by
  // phone_caller_scope below, which supplies the error if not.
  if (signed_in && !current_phone_scope(app)) {
    if (crm) {
      api::load_crm_user(app);
    } else {
      api::load_app_account(app);
    }
    shell::emit_state(app);
  }
  auto owner = phone_caller_scope(app, window.label);
  if (!owner) return std::unexpected(owner.error());
  return restore_phone_of(app, *owner);
}

// A restart in place stops the phone before the new program takes over. Should that program not
// start after all, the phone comes back as the page would bring it back on opening.
std::function<void()> pause_phone_for_restart(App& app) {
  // With no phone to take, the result is an empty function. Callers have to test it first, because
  // calling an empty std::function throws.
  auto owner = take_native_phone();
  if (!owner) return {};
  // The owner is moved into the closure, which outlives this call, while `app` is held by
  // reference and must outlive the closure. The closure returns nothing, so a failed restart goes
  // to the log.
  return [&app, owner = std::move(*owner)] {
    if (auto restored = restore_phone_of(app, owner); !restored) {
      log::warn(fmt::format("the phone stopped for the restart could not be started again: {}",
                            restored.error().message));
    }
  };
}

// --- commands and calls ----------------------------------------------------------------------

Result<PhoneState> native_phone_command(App& app, const CallingWindow& window, std::string op, std::string value) {
  return run_authorized_phone_command(app, window.label, op, value);
}

// A prefix test on the label: "record-7" passes, while "record" and "main" do not.
bool is_record_window(std::string_view label) {
  return label.starts_with("record-") || label.starts_with("board-") || label.starts_with("page-");
}

// Places the call in the name of the main window. The record window only has to prove what it is;
// the scope, the page event and the command then all go by "main".
Result<void> native_phone_call_from_record(App& app, const CallingWindow& window, std::string value) {
  auto url = window_url(app, window.label);
  if (!url) return fail("Could not verify the record window.");
  // The label and the address are judged separately. is_main_app_window is given the label "main"
  // with the record window's own address, so the real label is tested by is_record_window alone.
  if (!is_record_window(window.label) || !is_main_app_window("main", *url))
    return fail("Call from a local Vantrel record window.");
  if (auto ok = check_phone_command("call", value); !ok) return ok;
  // Settles whether a main window exists before its scope is asked for, so the user is told to
  // open it. The lambda's own text is dropped; only success or failure counts.
  if (!on_main_thread<void>(app, [](platform::WindowHost& host) -> Result<void> {
        if (!host.has_window("main")) return fail("no main window");
        return {};
      }))
    return fail("Open the Vantrel main window first.");
  auto owner = phone_caller_scope(app, "main");
  if (!owner) return std::unexpected(owner.error());
  // The first step that fails ends the whole request, before the page has been told of the number
  // and before anything is dialled.
  auto raised = on_main_thread<void>(app, [](platform::WindowHost& host) -> Result<void> {
    if (!host.unminimize("main")) return fail("Could not restore Vantrel.");
    if (!host.show("main")) return fail("Could not show Vantrel.");
    if (!host.focus("main")) return fail("Could not focus Vantrel.");
    return {};
  });
  if (!raised) return raised;
  // Sent ahead of the command, so the main page has the number even when the call then fails.
  app.emit_to("main", "native-phone-open", Json(value));
  auto state = run_authorized_phone_command(app, "main", "call", value);
  if (!state) return std::unexpected(state.error());
  // The command can succeed and still return the state of a phone that is not registered. That is
  // answered as a failure, so the record window does not take the call as placed.
  if (!state->registered) return fail("Connect your phone in the main Vantrel window, then call again.");
  return {};
}

// --- lines, history, voicemail ---------------------------------------------------------------

Result<std::vector<records::CallingLine>> native_phone_lines(App& app, const CallingWindow& window) {
  auto owner = phone_caller_scope(app, window.label);
  if (!owner) return std::unexpected(owner.error());
  auto lines = api::get<std::vector<records::CallingLine>>(app, route("v1/phone/computers/lines"));
  if (!lines) return lines;
  if (auto ok = recheck_scope(app, *owner); !ok) return std::unexpected(ok.error());
  return lines;
}

Result<CallHistory> native_phone_history(App& app, const CallingWindow& window, uint32_t offset) {
  auto owner = phone_caller_scope(app, window.label);
  if (!owner) return std::unexpected(owner.error());
  // The limit is inclusive and is tested before any request goes out. With 25 calls to a page,
  // offset 25 asks for the second page, and 100000 is the highest accepted.
  if (offset > 100000) return fail("Call history page is out of range.");
  auto page = api::relay<CallHistory>(app, Method::get, route("v1/comms/calls").query("limit", 25).query("offset", offset));
  if (!page) return page;
  if (auto ok = recheck_scope(app, *owner); !ok) return std::unexpected(ok.error());
  return page;
}

// Shared entry check of both voicemail commands; it returns the owner they check again after the
// reply. The line must pass the test for a call number although nothing is dialled. An empty
// cursor passes, and one of 2048 bytes is the longest allowed.
Result<std::string> voicemail_scope(App& app, const CallingWindow& window, std::string_view line,
                                    std::string_view cursor) {
  if (auto ok = native_calling_available(app, window.label, true); !ok) return std::unexpected(ok.error());
  if (auto ok = check_phone_command("call", line); !ok) return std::unexpected(ok.error());
  if (cursor.size() > 2048) return fail("Invalid voicemail page.");
  return current_phone_scope(app);
}

Result<VoicemailPage> native_phone_voicemails(App& app, const CallingWindow& window, std::string line,
                                              std::string cursor) {
  auto owner = voicemail_scope(app, window, line, cursor);
  if (!owner) return std::unexpected(owner.error());
  auto page = api::get<VoicemailPage>(app, route("v1/phone/voicemails").query("line", line).query("cursor", cursor));
  if (!page) return page;
  if (auto ok = recheck_scope(app, *owner); !ok) return std::unexpected(ok.error());
  return page;
}

Result<VoicemailAudio> native_phone_voicemail_audio(App& app, const CallingWindow& window, std::string line,
                                                    std::string cursor, std::string id) {
  auto owner = voicemail_scope(app, window, line, cursor);
  if (!owner) return std::unexpected(owner.error());
  // A blank id would otherwise reach the route of the voicemail list.
  if (id.size() > 256 || text::trim_white_space(id).empty()) return fail("Invalid voicemail.");
  // The id fills a path segment, so it goes through route_text and unreserved_only first, while
  // the line and cursor travel as query values. The reply wraps the audio in a Data record, which
  // is unpacked at the end.
  auto audio = api::send_to_app<records::Data<VoicemailAudio>>(
      app, Method::get,
      route("v1/phone/voicemails/{}/audio", unreserved_only(route_text(id, "Invalid voicemail.")))
          .query("line", line)
          .query("cursor", cursor),
      std::nullopt, {.timeout = std::chrono::seconds(300)});
  // Only the message is carried over into a new failure, unlike the voicemail list, which returns
  // its error whole.
  if (!audio) return fail(std::move(audio.error().message));
  if (auto ok = recheck_scope(app, *owner); !ok) return std::unexpected(ok.error());
  return std::move(audio->data);
}

// --- managed Zoom ----------------------------------------------------------------------------

Result<void> check_phone_order_id(std::string_view id) {
  // Accepts hex digits of either case in groups of 8-4-4-4-12: indexes 0 to 7 are digits, 8 is a
  // dash, 9 to 12 are digits, 13 is a dash, and so on to 36 characters. No slash or question mark
  // can pass, so an accepted id stays within its route segment.
  bool ok = id.size() == 36;
  for (size_t i = 0; ok && i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      ok = c == '-';
    } else {
      ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
  }
  if (!ok) return fail("Invalid phone order ID");
  return {};
}

api::PassedOn managed_zoom_draft(App& app) {
  return api::relay_data(app, Method::get, route("v1/integrations/managed-zoom/draft"));
}
api::PassedOn managed_zoom_offers(App& app, std::optional<bool> registration_pricing) {
  auto r = route("v1/integrations/managed-zoom/offers");
  // A missing value and false are treated alike: the parameter is left out, and only true is sent.
  if (registration_pricing.value_or(false)) r.query("registrationPricing", true);
  return api::relay_data(app, Method::get, r);
}
api::PassedOn managed_zoom_orders(App& app) {
  return api::relay_data(app, Method::get, route("v1/integrations/managed-zoom/orders"));
}
api::PassedOn managed_zoom_review(App& app) {
  return api::relay_data(app, Method::get, route("v1/integrations/managed-zoom/review"));
}
api::PassedOn save_managed_zoom_draft(App& app, Json input) {
  return api::relay_data(app, Method::put, route("v1/integrations/managed-zoom/draft"), std::move(input));
}
api::PassedOn create_managed_zoom_order(App& app, Json input) {
  return api::relay_data(app, Method::post, route("v1/integrations/managed-zoom/orders"), std::move(input));
}
api::PassedOn checkout_managed_zoom_order(App& app, std::string id, Json input) {
  // Runs before the route is built, as in the two handlers below, so a malformed id causes no
  // request.
  if (auto ok = check_phone_order_id(id); !ok) return std::unexpected(ok.error());
  return api::relay_data(app, Method::post,
                         route("v1/integrations/managed-zoom/orders/{}/checkout", route_id("order", id)),
                         std::move(input));
}
api::PassedOn inspect_managed_zoom_billing(App& app, std::string id) {
  if (auto ok = check_phone_order_id(id); !ok) return std::unexpected(ok.error());
  // A post without a body: unlike the checkout, the request names the order in its route and sends
  // nothing more.
  return api::relay_data(
      app, Method::post,
      route("v1/integrations/managed-zoom/orders/{}/billing/inspect", route_id("order", id)));
}
api::PassedOn managed_zoom_order_status(App& app, std::string id) {
  if (auto ok = check_phone_order_id(id); !ok) return std::unexpected(ok.error());
  return api::relay_data(app, Method::get,
                         route("v1/integrations/managed-zoom/orders/{}", route_id("order", id)));
}
api::PassedOn request_managed_zoom_review(App& app, int64_t revision) {
  return api::relay_data(app, Method::post, route("v1/integrations/managed-zoom/review"),
                         Json{{"revision", revision}});
}

}  // namespace

void register_commands(shell::CommandTable& t) {
  install_phone_hooks();
  shell::set_pause_phone_hook(pause_phone_for_restart);
  // Each list names the handler's parameters in their order, app and window included: "lineId"
  // stands third because line_id does. A parameter added to or moved in a handler needs the same
  // change here.
  t.async("native_phone_connect", native_phone_connect, {"app", "window", "profile", "line"});
  t.async("native_phone_disconnect", native_phone_disconnect, {"app", "window"});
  t.async("native_phone_forget", native_phone_forget, {"app", "window"});
  t.async("native_phone_activate", native_phone_activate, {"app", "window", "lineId", "source"});
  t.async("native_phone_restore", native_phone_restore, {"app", "window"});
  t.async("native_phone_command", native_phone_command, {"app", "window", "op", "value"});
  t.async("native_phone_call_from_record", native_phone_call_from_record, {"app", "window", "value"});
  t.async("open_zoom_phone_window", open_zoom_phone_window, {"app", "window", "number"});
  t.async("native_phone_lines", native_phone_lines, {"app", "window"});
  t.async("native_phone_history", native_phone_history, {"app", "window", "offset"});
  t.async("native_phone_voicemails", native_phone_voicemails, {"app", "window", "line", "cursor"});
  t.async("native_phone_voicemail_audio", native_phone_voicemail_audio, {"app", "window", "line", "cursor", "id"});
  t.async("managed_zoom_draft", managed_zoom_draft, {"app"});
  t.async("managed_zoom_offers", managed_zoom_offers, {"app", "registrationPricing"});
  t.async("managed_zoom_orders", managed_zoom_orders, {"app"});
  t.async("managed_zoom_review", managed_zoom_review, {"app"});
  t.async("save_managed_zoom_draft", save_managed_zoom_draft, {"app", "input"});
  t.async("create_managed_zoom_order", create_managed_zoom_order, {"app", "input"});
  t.async("checkout_managed_zoom_order", checkout_managed_zoom_order, {"app", "id", "input"});
  t.async("inspect_managed_zoom_billing", inspect_managed_zoom_billing, {"app", "id"});
  t.async("managed_zoom_order_status", managed_zoom_order_status, {"app", "id"});
  t.async("request_managed_zoom_review", request_managed_zoom_review, {"app", "revision"});
}

void attach(shell::Desktop& desktop) {
  // Other windows may close without stopping the phone. A call started from a record window runs
  // under "main", so it does not depend on that record window staying open.
  desktop.on_window_gone([](std::string_view label) {
    if (label == "main") stop_native_phone();
  });
  // A program folder without its engine is a broken install; the log says so at start rather than
  // at the first call.
  desktop.add_setup_task([](shell::App&) { log_engine_files(); });
}

}  // namespace vantrel::features::phone
