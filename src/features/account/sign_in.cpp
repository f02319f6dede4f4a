#include "features/account/sign_in.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "api/browser_sign_in.hpp"
#include "api/crm_session.hpp"
#include "api/hand_back.hpp"
#include "api/relay.hpp"
#include "api/token_store.hpp"
#include "context/endpoints.hpp"
#include "records/envelopes.hpp"
#include "shell/app_state.hpp"
#include "shell/links.hpp"
#include "shell/restart.hpp"
#include "shell/saves_in_flight.hpp"

namespace vantrel::features::account {

namespace {

using api::Method;

Result<void> password_sign_in(shell::App& app, const std::string& email, const std::string& password) {
  // The program's end waits for the new session from its request until it is kept.
  const shell::SaveInFlight saving;
  auto answer = api::relay(app, Method::post, route("v1/auth/signin"),
                           Json{{"email", email}, {"password", password}}, {.bearer = false});
  if (!answer) return fail(std::move(answer.error().message));
  auto tokens = api::parse_session_pair(*answer);
  if (!tokens) return fail(std::move(tokens.error().message));
  // The address as typed is the one remembered, whatever the answer says.
  return start_signed_in_session(app, std::move(*tokens), email);
}

void set_pending_browser_sign_in(shell::App& app, std::optional<std::string> address) {
  auto state = shell::lock_state(app);
  state->pending_browser_sign_in = std::move(address);
}

// While an attempt waits for its hand-back, a second call opens its login page again.
void reopen_pending_browser_sign_in(shell::App& app) {
  std::optional<std::string> pending;
  {
    auto state = shell::lock_state(app);
    pending = state->pending_browser_sign_in;
  }
  if (!pending) return;
  if (auto opened = shell::url_opener()->open_web_address(*pending); !opened) {
    {
      auto state = shell::lock_state(app);
      state->sign_in_error = opened.error().message;
    }
    shell::emit_state(app);
  }
}

Result<api::SignInHandBack> wait_for_browser(shell::App& app,
                                             std::optional<records::SignInProvider> provider) {
  const std::string origin = context::webapp_url();
  auto listener = api::HandBackListener::open();
  if (!listener) return fail(std::move(listener.error().message));
  const std::string nonce = api::make_nonce();
  const std::string login = api::web_login_url(origin, (*listener)->port(), nonce, provider);
  if (auto opened = shell::url_opener()->open_web_address(login); !opened)
    return fail(std::move(opened.error().message));
  set_pending_browser_sign_in(app, login);
  return api::await_sign_in_hand_back(**listener, nonce, origin + "/login?signed_in=1");
}

Result<void> browser_sign_in(shell::App& app, std::optional<records::SignInProvider> provider) {
  auto back = wait_for_browser(app, provider);
  set_pending_browser_sign_in(app, std::nullopt);
  if (!back) return fail(std::move(back.error().message));
  return start_signed_in_session(app, {std::move(back->token), std::move(back->refresh_token)},
                                 std::move(back->email));
}

}  // namespace

bool begin_sign_in_attempt(shell::App& app) {
  {
    auto state = shell::lock_state(app);
    if (state->busy) return false;
    state->sign_in_error.reset();
    state->busy = true;
  }
  shell::emit_state(app);
  return true;
}

void end_sign_in_attempt(shell::App& app, const Result<void>& outcome) {
  {
    auto state = shell::lock_state(app);
    if (!outcome) state->sign_in_error = outcome.error().message;
    state->busy = false;
  }
  shell::emit_state(app);
}

Result<void> start_signed_in_session(shell::App& app, api::SessionTokens tokens, std::string email) {
  const shell::SaveInFlight saving;
  auto started =
      api::start_app_session(app, std::move(tokens.access), std::move(tokens.refresh), std::move(email));
  // Whatever it could not save, the folder's session may be another now.
  shell::tell_the_window_of_the_sign_in(app);
  return started;
}

void sign_in(std::string email, std::string password, shell::App& app) {
  if (!begin_sign_in_attempt(app)) return;
  end_sign_in_attempt(app, password_sign_in(app, email, password));
}

void google_sign_in(shell::App& app, std::optional<records::SignInProvider> provider) {
  if (!begin_sign_in_attempt(app)) {
    reopen_pending_browser_sign_in(app);
    return;
  }
  end_sign_in_attempt(app, browser_sign_in(app, provider));
}

std::optional<std::string> sign_in_failure(shell::App& app, std::string_view command) {
  if (command != "sign_in" && command != "google_sign_in") return std::nullopt;
  // An attempt clears the failure when it starts: where this command is all that ran (the runner's
  // case), a failure found now is its own.
  return shell::lock_state(app)->sign_in_error;
}

void refresh_account(shell::App& app) {
  if (api::is_app_session(app)) {
    api::load_app_account(app);
  } else {
    api::load_crm_user(app);
  }
  shell::emit_state(app);
}

Result<Json> app_me(shell::App& app) {
  return api::relay(app, Method::get, route("v1/me"));
}

Result<void> app_change_password(shell::App& app, std::string current, std::string next) {
  // The answer is the session's new pair, and the platform retires the one before: no other exchange of
  // the session's tokens, here or in another program, comes between the request and the pair's keep.
  auto lock = api::lock_session_tokens(shell::lock_state(app).data_folder());
  if (!lock) return fail(std::move(lock.error().message));
  auto origin = api::session_origin(app);
  if (!origin) {
    // The password is not changed for an account the user did not see: the window shows the folder's
    // session first, and the change may be asked again of it.
    if (origin.error().message == api::kReplacedSession) {
      *lock = api::SessionLock();
      (void)api::take_up_for_a_refused_request(app, [] {});
    }
    return fail(std::move(origin.error().message));
  }
  // The program's end waits for it from the request until it is kept.
  const shell::SaveInFlight saving;
  auto pair = api::relay<records::SessionPair>(app, Method::post, route("v1/me/password"),
                                               Json{{"currentPassword", current}, {"newPassword", next}});
  if (!pair) return fail(std::move(pair.error().message));
  return api::store_changed_pair(app, *pair, *origin);
}

}  // namespace vantrel::features::account
