#include "features/account/consent.hpp"

#include <string_view>

#include "api/relay.hpp"
#include "features/account/sign_in.hpp"
#include "records/envelopes.hpp"
#include "shell/app_state.hpp"
#include "shell/links.hpp"

namespace vantrel::features::account {

namespace {

using api::HandBackOutcome;
using Kind = api::HandBackOutcome::Kind;
using api::Method;

HandBackOutcome failure(std::string sentence) {
  return {Kind::failure, std::move(sentence)};
}

// Where each kind of consent is prepared, and what its start request carries.
struct ConsentStart {
  std::string_view route;
  bool bearer;          // the sign-in starts before there is any session
  bool names_provider;  // the organisation consent is Microsoft's by its route
};

ConsentStart start_of(ConsentTarget target) {
  switch (target) {
    case ConsentTarget::sign_in:
      return {"v1/auth/oauth/start", false, true};
    case ConsentTarget::connection:
      return {"v1/connections/start", true, true};
    case ConsentTarget::microsoft_delegation:
      break;
  }
  return {"v1/workspace/delegation/microsoft/start", true, false};
}

// The provider's consent page, as the platform prepared it.
Result<std::string> consent_address(shell::App& app, ConsentTarget target, const std::string& provider,
                                    const std::string& return_to) {
  const ConsentStart start = start_of(target);
  Json body = {{"returnTo", return_to}};
  if (start.names_provider) body["provider"] = provider;
  auto answer = api::relay<records::Data<records::StartData>>(app, Method::post, make_route(start.route, {}),
                                                              body, {.bearer = start.bearer});
  if (!answer) return fail(std::move(answer.error().message));
  return std::move(answer->data.redirectUrl);
}

bool is(const HandBackOutcome& outcome, Kind kind) {
  return outcome.kind == kind;
}

}  // namespace

HandBackOutcome oauth_outcome(const Json& answer) {
  api::QueryPairs pairs;
  if (answer.is_object()) {
    for (const auto& [key, value] : answer.items()) {
      if (value.is_string()) pairs.emplace_back(key, value.get<std::string>());
    }
  }
  HandBackOutcome outcome = api::outcome_from_query(pairs);
  if (is(outcome, Kind::resume)) return failure("The service handed the consent back again. Try again.");
  return outcome;
}

HandBackOutcome run_connection_consent(shell::App& app, ConsentTarget target, const std::string& provider) {
  auto listener = api::HandBackListener::open();
  if (!listener) return failure(std::move(listener.error().message));
  // The platform sends the browser back to this address with its result added to the query; the
  // state value lets the listener tell this consent's hand-back from anything else reaching the port.
  const std::string nonce = api::make_nonce();
  const std::string return_to = (*listener)->oauth_return_address() + "?state=" + nonce;

  auto address = consent_address(app, target, provider, return_to);
  if (!address) return failure(std::move(address.error().message));
  if (auto opened = shell::url_opener()->open_web_address(*address); !opened) {
    return failure(std::move(opened.error().message));
  }
  HandBackOutcome outcome = api::serve_oauth_hand_back(**listener, nonce);
  if (!is(outcome, Kind::resume)) return outcome;

  const std::string resumed_provider = target == ConsentTarget::microsoft_delegation ? "microsoft" : provider;
  auto answer = api::relay(app, Method::post,
                           route("v1/connections/{}/resume", route_key("provider", resumed_provider)),
                           Json{{"query", outcome.value}});
  if (!answer) return failure(std::move(answer.error().message));
  return oauth_outcome(*answer);
}

Result<Json> app_oauth_sign_in(shell::App& app, std::string provider) {
  HandBackOutcome outcome = run_connection_consent(app, ConsentTarget::sign_in, provider);
  if (is(outcome, Kind::failure)) return fail(std::move(outcome.value));
  if (!is(outcome, Kind::code)) return fail("The flow came back as a connection, not a sign-in.");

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
  HandBackOutcome outcome = run_connection_consent(app, ConsentTarget::connection, provider);
  if (is(outcome, Kind::failure)) return fail(std::move(outcome.value));
  if (!is(outcome, Kind::connected)) return fail("The flow came back as a sign-in, not a connection.");
  return std::move(outcome.value);
}

Result<std::string> app_start_microsoft_delegation(shell::App& app) {
  HandBackOutcome outcome = run_connection_consent(app, ConsentTarget::microsoft_delegation, "microsoft");
  if (is(outcome, Kind::failure)) return fail(std::move(outcome.value));
  if (!is(outcome, Kind::delegated))
    return fail("The flow came back as a sign-in, not an organisation consent.");
  return std::move(outcome.value);
}

}  // namespace vantrel::features::account
