/*
 * Runs OAuth consents in the browser and turns what comes back into a HandBackOutcome. A consent
 * opens a listener, has the platform prepare an address that returns to it, opens that address and
 * blocks until the hand-back is served. A nonce made for the run travels in the return address and
 * is given to the listener's serving call, which ties the two ends together. A `resume` outcome
 * costs one more request, whose answer is read by the same rules as the hand-back's query.
 */
#include "api/browser_sign_in.hpp"

#include <fmt/format.h>

#include "api/app_session.hpp"
#include "api/relay.hpp"
#include "api/zoom_connect_error.hpp"
#include "context/endpoints.hpp"
#include "shell/app_state.hpp"
#include "shell/links.hpp"
#include "shell/log.hpp"

namespace vantrel::api {

namespace {

Json object_of(std::initializer_list<std::pair<const char*, std::string>> members) {
  Json out = Json::object();
  for (const auto& [k, v] : members) out[k] = v;
  return out;
}

HandBackOutcome failure(std::string sentence) {
  return {HandBackOutcome::Kind::failure, std::move(sentence)};
}

}  // namespace

// The parts are joined as they stand, with no escaping, so `web_app` must come without a trailing
// slash and the nonce must already be fit for a query. Port 5000 and nonce "abc" with Google give
// "/login?desktop_port=5000&desktop_nonce=abc&provider=google" after the base.
std::string web_login_url(std::string_view web_app, std::uint16_t port, std::string_view nonce,
                          std::optional<records::SignInProvider> provider) {
  std::string url = fmt::format("{}/login?desktop_port={}&desktop_nonce={}", web_app, port, nonce);
  if (provider)
    url += fmt::format("&provider={}", *provider == records::SignInProvider::Google ? "google" : "microsoft");
  return url;
}

Result<std::string> oauth_start_request(shell::App& app, std::string_view provider,
                                        std::string_view return_to, bool connection) {
  const Json body = object_of({{"provider", std::string(provider)}, {"returnTo", std::string(return_to)}});
  // Only a connection carries the bearer: it is added to a session already held, while a sign-in
  // is asked for before there is one.
  auto start = relay<records::Data<records::StartData>>(
      app, Method::post, connection ? route("v1/connections/start") : route("v1/auth/oauth/start"), body,
      {.bearer = connection});
  if (!start) return fail(std::move(start.error().message));
  return std::move(start->data.redirectUrl);
}

// String members become query pairs and others are skipped; an answer that is no object leaves the
// list empty, and outcome_from_query judges that too.
HandBackOutcome oauth_outcome(const Json& answer) {
  QueryPairs pairs;
  if (answer.is_object()) {
    for (const auto& [key, value] : answer.items()) {
      if (value.is_string()) pairs.emplace_back(key, value.get<std::string>());
    }
  }
  HandBackOutcome outcome = outcome_from_query(pairs);
  // Refused here so that a consent is resumed at most once and cannot go round in a loop.
  if (outcome.kind == HandBackOutcome::Kind::resume)
    return failure("The service handed the consent back again. Try again.");
  return outcome;
}

HandBackOutcome run_connection_consent(shell::App& app, const ConsentStart& start,
                                       const std::string& provider) {
  // Opened before anything is asked of the platform, because the listener's own address goes into
  // the start request.
  auto listener = HandBackListener::open();
  if (!listener) return failure(std::move(listener.error().message));
  const std::string nonce = make_nonce();
  // The consent comes back only with the state this run made, as the web app's sign-in does.
  const std::string return_to = fmt::format("{}?state={}", (*listener)->oauth_return_address(), nonce);
  // A placeholder failure with an empty sentence; each case below must replace it, or the user is
  // shown a blank error.
  Result<std::string> consent = fail(std::string());
  using Kind = ConsentStart::Kind;
  switch (start.kind) {
    case Kind::oauth_sign_in:
    case Kind::oauth_connection:
      consent = oauth_start_request(app, provider, return_to, start.kind == Kind::oauth_connection);
      break;
    case Kind::microsoft_delegation: {
      auto answer = relay<records::Data<records::StartData>>(app, Method::post,
                                                             route("v1/workspace/delegation/microsoft/start"),
                                                             object_of({{"returnTo", return_to}}));
      consent =
          answer ? Result<std::string>(answer->data.redirectUrl) : fail(std::move(answer.error().message));
      break;
    }
    case Kind::processor_mailbox: {
      auto answer = relay(app, Method::post, route("v1/workspace/processor/google"),
                          object_of({{"address", start.address}, {"returnTo", return_to}}));
      if (!answer) {
        consent = fail(std::move(answer.error().message));
        break;
      }
      const Json data = take_data(std::move(*answer));
      // Looked up with `contains` first, since indexing a const object by a missing key is
      // undefined. The pointer reaches into `data`, so the address is copied out before the case
      // ends.
      const Json* url = data.is_object() && data.contains("authorizeUrl") ? &data["authorizeUrl"] : nullptr;
      if (url && url->is_string() && url->get_ref<const std::string&>().size() >= 4 &&
          url->get_ref<const std::string&>().starts_with("http")) {
        consent = url->get<std::string>();
      } else {
        consent = fail("The service did not return a Google sign-in link.");
      }
      break;
    }
  }
  if (!consent) return failure(std::move(consent.error().message));
  if (auto opened = shell::url_opener()->open_web_address(*consent); !opened)
    return failure(std::move(opened.error().message));
  HandBackOutcome outcome = serve_oauth_hand_back(**listener, nonce);
  if (outcome.kind != HandBackOutcome::Kind::resume) return outcome;
  // The provider names the route here for every kind of consent, even those whose start request
  // did not send it.
  auto resumed = relay(app, Method::post, route("v1/connections/{}/resume", route_key("provider", provider)),
                       object_of({{"query", outcome.value}}));
  if (!resumed) return failure(std::move(resumed.error().message));
  return oauth_outcome(*resumed);
}

Result<std::string> run_connection_oauth(shell::App& app, const std::string& provider) {
  // The address stays empty, as only the processor mailbox reads it.
  HandBackOutcome outcome = run_connection_consent(app, {ConsentStart::Kind::oauth_connection, {}}, provider);
  switch (outcome.kind) {
    case HandBackOutcome::Kind::connected:
      return std::move(outcome.value);
    case HandBackOutcome::Kind::failure:
      return fail(std::move(outcome.value));
    default:
      return fail("The flow came back as a sign-in, not a connection.");
  }
}

// Owns the listener so that it outlives the caller while the hand-back is awaited; `nonce` must be
// the one the consent was started with. Only a `resume` can succeed here.
void finish_zoom_connect(shell::App& app, std::unique_ptr<HandBackListener> listener, std::string nonce) {
  HandBackOutcome outcome = serve_oauth_hand_back(*listener, nonce);
  std::optional<std::string> failed;
  if (outcome.kind == HandBackOutcome::Kind::failure) {
    failed = std::move(outcome.value);
  } else if (outcome.kind == HandBackOutcome::Kind::resume) {
    auto resumed = relay(app, Method::post, route("v1/integrations/zoom/oauth/resume"),
                         object_of({{"query", outcome.value}}));
    if (!resumed) failed = std::move(resumed.error().message);
  } else {
    failed = "Zoom's consent came back without a hand-back to finish.";
  }
  if (!failed) return;
  // Logged before the sentence is moved into the slot, which leaves `failed` without its text.
  log::warn(fmt::format("zoom connect did not finish: {}", *failed));
  set_zoom_connect_error(std::move(*failed));
}

}  // namespace vantrel::api
