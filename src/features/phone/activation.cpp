/*
 * Decides whether this computer may place calls, activates it for a phone line, and runs phone
 * commands once they are allowed. Permission is a lease held in memory for one owner at a time:
 * run_authorized_phone_command has check_calling renew it when stale, then passes the command on.
 * The lease and its clock share one mutex, and a second mutex lets renewals through singly. Proofs
 * and passwords are overwritten in the buffers handled here as soon as they have served.
 */
#include "features/phone/activation.hpp"

#include <sodium.h>

#include <optional>

#include "api/relay.hpp"
#include "features/phone/runtime.hpp"
#include "features/phone/scope.hpp"

namespace vantrel::features::phone {
namespace {

struct CallingLease {
  std::string owner;
  std::chrono::steady_clock::time_point granted_at;
};

// The clock may be empty, in which case lease_now falls back to the steady clock.
struct LeaseState {
  std::mutex mutex;  // guards lease and clock
  std::optional<CallingLease> lease;
  LeaseClock clock;
};

LeaseState& lease_state() {
  static LeaseState s;
  return s;
}

// Copies the clock under the mutex and calls it after release, so a clock that itself touches the
// lease cannot deadlock. Callers must not hold the mutex, which is not recursive.
std::chrono::steady_clock::time_point lease_now() {
  LeaseClock clock;
  {
    std::lock_guard lock(lease_state().mutex);
    clock = lease_state().clock;
  }
  return clock ? clock() : std::chrono::steady_clock::now();
}

bool lease_fresh(const std::string& owner) {
  // Read before locking, because lease_now takes the same mutex.
  const auto now = lease_now();
  std::lock_guard lock(lease_state().mutex);
  const auto& lease = lease_state().lease;
  // Whole seconds are compared after truncation: 59.9 s counts as 59 and is fresh, 60.0 s is
  // stale. A lease of another owner never counts.
  return lease && lease->owner == owner &&
         std::chrono::duration_cast<std::chrono::seconds>(now - lease->granted_at).count() <= 59;
}

// One renewal at a time: a burst of commands on a stale lease costs one request.
std::mutex& authorization_lock() {
  static std::mutex m;
  return m;
}

// Overwrites the string in place through a reference; a copy would leave the original bytes in the
// JSON.
void wipe_body(Json& body, const char* key) {
  if (body.contains(key) && body[key].is_string()) {
    auto& text = body[key].get_ref<std::string&>();
    sodium_memzero(text.data(), text.size());
  }
}

Result<void> check_calling(shell::App& app, const std::string& owner) {
  // Held across the request, so callers that waited find the new lease on the next line and send
  // nothing.
  std::lock_guard renewal(authorization_lock());
  if (lease_fresh(owner)) return {};
  auto enrollment = load_current_enrollment(owner);
  if (!enrollment) return std::unexpected(enrollment.error());
  // With no enrollment, or a disabled one, the lease is granted locally without asking the
  // service.
  if (!*enrollment || !(*enrollment)->enabled) {
    remember_calling_lease(owner);
    return {};
  }
  Json body = {{"installation", (*enrollment)->installation}, {"platform", "windows"}, {"proof", (*enrollment)->proof}};
  // The body now has its own copy of the proof, which is wiped after the send.
  sodium_memzero((*enrollment)->proof.data(), (*enrollment)->proof.size());
  auto granted = api::send_to_app<records::Data<bool>>(app, api::Method::post, route("v1/phone/computers/check"), body);
  wipe_body(body, "proof");
  if (!granted || !granted->data) {
    stop_phone_of(owner);
    if (!granted) return fail(std::move(granted.error().message));
    return fail("Calling access needs attention.");
  }
  // Runs after the request, so a scope that fails now leaves no new lease behind.
  if (auto ok = recheck_scope(app, owner); !ok) return ok;
  remember_calling_lease(owner);
  return {};
}

}  // namespace

// The lock lasts as long as the returned object; a caller that discards it holds nothing.
std::unique_lock<std::mutex> lock_activation() {
  static std::mutex m;
  return std::unique_lock(m);
}

void set_lease_clock(LeaseClock clock) {
  std::lock_guard lock(lease_state().mutex);
  lease_state().clock = std::move(clock);
  // A grant time from the old clock cannot be compared with the new one, so the lease goes too.
  lease_state().lease.reset();
}

void remember_calling_lease(const std::string& owner) {
  const auto now = lease_now();
  std::lock_guard lock(lease_state().mutex);
  lease_state().lease = CallingLease{owner, now};
}

Result<Activated> activate_computer(shell::App& app, const Enrollment& enrollment) {
  if (auto ok = recheck_scope(app, enrollment.owner); !ok) return std::unexpected(ok.error());
  Json body = {{"installation", enrollment.installation},
               {"lineId", enrollment.line_id},
               {"platform", "windows"},
               {"proof", enrollment.proof},
               {"source", enrollment.source}};
  auto request = api::prepare_app_request(app, api::Method::post, route("v1/phone/computers/activate"), body,
                                          {.timeout = std::chrono::seconds(300)});
  // Wiped before the error test, so a failed preparation is covered as well.
  wipe_body(body, "proof");
  if (!request) return fail(std::move(request.error().message));
  auto text = api::send_app_request_raw(std::move(*request));
  if (!text) return fail(std::move(text.error().message));
  // Read here rather than by the client: the text holds the line's password and is wiped once read.
  auto answer = api::decode_answer<records::Data<Activated>>(*text);
  sodium_memzero(text->data(), text->size());
  if (!answer) return fail(std::move(answer.error().message));
  Activated activated = std::move(answer->data);
  // Grouping the three checks gives them one failure branch, where the received password is wiped
  // before the error is returned.
  auto checked = [&]() -> Result<void> {
    if (auto ok = recheck_scope(app, enrollment.owner); !ok) return ok;
    if (auto ok = check_sip_fields(activated.profile); !ok) return ok;
    return check_phone_command("call", activated.line);
  }();
  if (!checked) {
    sodium_memzero(activated.profile.password.data(), activated.profile.password.size());
    return std::unexpected(checked.error());
  }
  return activated;
}

Result<PhoneState> run_authorized_phone_command(shell::App& app, std::string_view window, const std::string& op,
                                                const std::string& value) {
  auto owner = phone_caller_scope(app, window);
  if (!owner) return std::unexpected(owner.error());
  if (auto ok = check_phone_command(op, value); !ok) return std::unexpected(ok.error());
  // Declining and hanging up skip the lease, so a call can be ended even when the service refuses
  // or cannot be reached.
  if (op != "decline" && op != "hangup") {
    if (auto ok = check_calling(app, *owner); !ok) return std::unexpected(ok.error());
  }
  return phone_command_blocking(app, *owner, op, value);
}

}  // namespace vantrel::features::phone
