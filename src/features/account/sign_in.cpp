#include "features/account/sign_in.hpp"

#include <filesystem>

#include "api/app_api.hpp"
#include "api/crm_session.hpp"
#include "api/token_store.hpp"
#include "records/envelopes.hpp"
#include "shell/app_state.hpp"

namespace vantrel::account {

namespace {

using api::Method;

void drop_unmarked_tokens(shell::App& app) {
  std::filesystem::path folder;
  {
    auto state = shell::lock_state(app);
    if (state->device_token) return;
    state->app_access_token.reset();
    state->app_token_expiry = 0;
    state->app_refresh_token.reset();
    folder = state.data_folder();
  }
  api::remove_app_refresh_token(folder);
}

Result<void> password_sign_in(shell::App& app, const std::string& email, const std::string& password) {
  auto answer = api::app_api(app).call(Method::post, route("v1/auth/signin"),
                                       Json{{"email", email}, {"password", password}}, {.bearer = false});
  if (!answer) return fail(std::move(answer.error().message));
  auto tokens = api::parse_session_pair(*answer);
  if (!tokens) return fail(std::move(tokens.error().message));
  // The address as typed is the one remembered, whatever the answer says.
  return start_signed_in_session(app, std::move(*tokens), email);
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
  auto started =
      api::start_app_session(app, std::move(tokens.access), std::move(tokens.refresh), std::move(email));
  if (!started) drop_unmarked_tokens(app);
  return started;
}

void sign_in(std::string email, std::string password, shell::App& app) {
  if (!begin_sign_in_attempt(app)) return;
  end_sign_in_attempt(app, password_sign_in(app, email, password));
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
  return api::app_api(app).call(Method::get, route("v1/me"));
}

Result<void> app_change_password(shell::App& app, std::string current, std::string next) {
  auto pair = api::app_api(app).call<records::SessionPair>(
      Method::post, route("v1/me/password"), Json{{"currentPassword", current}, {"newPassword", next}});
  if (!pair) return fail(std::move(pair.error().message));
  api::store_app_tokens(app, *pair);
  return {};
}

}  // namespace vantrel::account
