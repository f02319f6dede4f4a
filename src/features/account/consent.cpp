#include "features/account/consent.hpp"

#include <algorithm>

#include "api/browser_sign_in.hpp"
#include "api/relay.hpp"
#include "features/account/sign_in.hpp"
#include "records/envelopes.hpp"
#include "shell/app_state.hpp"
#include "shell/saves_in_flight.hpp"

namespace vantrel::features::account {

namespace {

using api::HandBackOutcome;
using Kind = api::HandBackOutcome::Kind;
using api::Method;

using Start = api::ConsentStart::Kind;

bool is(const HandBackOutcome& outcome, Kind kind) {
  return outcome.kind == kind;
}

}  // namespace

Result<Json> app_oauth_sign_in(shell::App& app, std::string provider) {
  // Provider names are short words; anything else is refused before a listener opens or a request goes.
  constexpr std::size_t kLongestProvider = 64;
  const bool known_shape =
      !provider.empty() && provider.size() <= kLongestProvider &&
      std::all_of(provider.begin(), provider.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      });
  if (!known_shape) return fail("That sign-in provider is not one this app knows.");
  HandBackOutcome outcome = api::run_connection_consent(app, {Start::oauth_sign_in, {}}, provider);
  if (is(outcome, Kind::failure)) return fail(std::move(outcome.value));
  if (!is(outcome, Kind::code)) return fail("The flow came back as a connection, not a sign-in.");

  // The program's end waits for the new session from its request until it is kept.
  const shell::SaveInFlight saving;
  auto pair = api::relay<records::PairWithAccount>(app, Method::post, route("v1/auth/oauth/complete"),
                                                   Json{{"code", outcome.value}}, {.bearer = false});
  if (!pair) return fail(std::move(pair.error().message));
  std::string email;
  if (pair->account.is_object()) {
    if (auto found = pair->account.find("email"); found != pair->account.end() && found->is_string()) {
      email = found->get<std::string>();
    }
  }
  // The same start as every other sign-in: the previous session of either kind ends first, so two
  // accounts' tokens never mix, and the snapshot says who is signed in now.
  auto started = start_signed_in_session(app, {pair->session.accessToken, pair->session.refreshToken}, email);
  shell::emit_state(app);
  if (!started) return fail(std::move(started.error().message));
  return std::move(pair->account);
}

Result<std::string> app_connect_provider(shell::App& app, std::string provider) {
  HandBackOutcome outcome = api::run_connection_consent(app, {Start::oauth_connection, {}}, provider);
  if (is(outcome, Kind::failure)) return fail(std::move(outcome.value));
  if (!is(outcome, Kind::connected)) return fail("The flow came back as a sign-in, not a connection.");
  return std::move(outcome.value);
}

Result<std::string> app_start_microsoft_delegation(shell::App& app) {
  HandBackOutcome outcome = api::run_connection_consent(app, {Start::microsoft_delegation, {}}, "microsoft");
  if (is(outcome, Kind::failure)) return fail(std::move(outcome.value));
  if (!is(outcome, Kind::delegated))
    return fail("The flow came back as a sign-in, not an organisation consent.");
  return std::move(outcome.value);
}

}  // namespace vantrel::features::account
