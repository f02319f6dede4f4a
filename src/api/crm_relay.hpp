#pragma once

// The CRM relay surface: how an area's command reaches the CRM API, beside the app-service one
// (relay.hpp). A command says who it is once, in a `CrmCaller` (the words of its signed-out sentence,
// whether its route names the signed-in tenant, what a refusal means to it), then names a route and a
// body. The token, the sentences, the tenant check, the one send, the decoding and the retry rule
// live below. Each name here has one contract:
//
//   crm_access      the CRM token, and the signed-in tenant's id when the route names it; without a
//                   token "Signed out — sign in again to {words}", without a tenant "The workspace is
//                   still loading. Try again in a moment." (the token comes first, so a signed-out user
//                   never reads the second). Nothing is sent.
//   crm_read<T>     one request whose 2xx answer is read as T ("bad response: not JSON", "unexpected
//                   response shape: {}" otherwise); any failure is the caller's sentence for it.
//   crm_change      one request that only changes: accepted, it answers null (an empty 2xx answer
//                   too); a body that is there must still be JSON.
//   crm_run         the failure rules alone, around a send of the caller's own that takes the token
//                   (for reads whose shape is their own, like the deal lists).
//
// The failure sentences: `crm_http_error_text` of the failure, except where the caller says otherwise
// for a 403 (`refused`) or a 401 (`retry_after_401`). No request is repeated but for that one retry.
//
// In an area's commands.cpp:
//
//   constexpr api::CrmCaller kRoles{.signed_out = "load roles.", .names_tenant = true};
//
//   Result<records::CrmEnvelope<std::vector<records::TenantRole>>> roles(shell::App& app) {
//     auto access = api::crm_access(app, kRoles);
//     if (!access) return std::unexpected(std::move(access.error()));
//     return api::crm_read<records::CrmEnvelope<std::vector<records::TenantRole>>>(
//         *access, route("api/v1/tenants/{}/roles", access->tenant));
//   }
//
// Routes are built with `route` (core/url.hpp); CRM routes carry no leading "/".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/crm_client.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/url.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::api {

inline constexpr std::string_view kCrmSignedOutOpening = "Signed out — sign in again to ";
inline constexpr std::string_view kCrmWorkspaceLoading =
    "The workspace is still loading. Try again in a moment.";

// Who a CRM command is, as its failures need it. Policy as data: nothing below tests a command's name.
struct CrmCaller {
  // The words after "Signed out — sign in again to ", naming what the command does ("load roles.").
  std::string_view signed_out;
  // The route names the signed-in tenant: without one the command waits for the workspace to load.
  bool names_tenant = false;
  // A 401 drops the held token; the request then goes once more with a fresh one (or the command is
  // signed out when none comes). A failure of that second request is crm_http_error_text's sentence.
  bool retry_after_401 = false;
  // A 403 on the first request: the CRM's own message when it gave one, else this sentence; no status
  // is appended.
  std::optional<std::string_view> refused;
};

// What a CRM command holds once it may send.
struct CrmAccess {
  shell::App* app = nullptr;
  CrmCaller caller;
  std::string token;
  // The signed-in tenant's id when the caller's route names it; 0 otherwise.
  int64_t tenant = 0;
};

Result<CrmAccess> crm_access(shell::App& app, const CrmCaller& caller);

// The request of one CRM call: the route, the token as bearer, the body written as JSON. A refused route
// is its failure (no status).
CrmResult<net::Request> crm_request(std::string_view token, net::Method method, const Route& route,
                                    const std::optional<Json>& body);

// One send with the given token, its 2xx answer read as T; the failure keeps its status.
template <class T>
CrmResult<T> crm_send_read(std::string_view token, net::Method method, const Route& route,
                           const std::optional<Json>& body = std::nullopt) {
  auto request = crm_request(token, method, route, body);
  if (!request) return std::unexpected(std::move(request.error()));
  return crm_send_as<T>(std::move(*request));
}

namespace detail {
// The caller's sentence for a failure of its first request, or none when a 401 asks for the retry.
std::optional<std::string> crm_first_failure_sentence(const CrmAccess& access, const CrmFailure& failure);
// Drops the held token and takes a fresh one into `access`; false when none comes.
bool crm_renew_token(CrmAccess& access);
}  // namespace detail

// Runs `send(token)` (a CrmResult) under the caller's failure rules.
template <class Send>
auto crm_run(CrmAccess& access, Send&& send)
    -> Result<typename decltype(send(std::string_view()))::value_type> {
  auto answer = send(std::string_view(access.token));
  if (answer) return std::move(*answer);
  if (auto sentence = detail::crm_first_failure_sentence(access, answer.error()))
    return fail(std::move(*sentence));
  if (!detail::crm_renew_token(access))
    return fail(std::string(kCrmSignedOutOpening) + std::string(access.caller.signed_out));
  answer = send(std::string_view(access.token));
  if (!answer) return fail(crm_http_error_text(answer.error()));
  return std::move(*answer);
}

// One request, its 2xx answer read as T.
template <class T>
Result<T> crm_read(CrmAccess& access, net::Method method, const Route& route,
                   const std::optional<Json>& body = std::nullopt) {
  return crm_run(access,
                 [&](std::string_view token) { return crm_send_read<T>(token, method, route, body); });
}
template <class T>
Result<T> crm_read(CrmAccess& access, const Route& route) {
  return crm_read<T>(access, net::Method::get, route);
}

// One request that only changes: null when the CRM accepts it.
Result<Json> crm_change(CrmAccess& access, net::Method method, const Route& route,
                        const std::optional<Json>& body = std::nullopt);

}  // namespace vantrel::api
