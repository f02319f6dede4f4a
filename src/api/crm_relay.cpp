/*
 * Carries a command from its CrmCaller to an answer: crm_access collects the token and tenant,
 * crm_request builds each request, and crm_run uses the two detail helpers to choose between a
 * sentence and a second send.
 */
#include "api/crm_relay.hpp"

#include "api/crm_session.hpp"
#include "core/json/write.hpp"
#include "shell/app_state.hpp"

namespace vantrel::api {

Result<CrmAccess> crm_access(shell::App& app, const CrmCaller& caller) {
  auto token = crm_access_token(app);
  if (!token) return fail(std::string(kCrmSignedOutOpening) + std::string(caller.signed_out));
  CrmAccess access{&app, caller, std::move(*token), 0};
  if (caller.names_tenant) {
    auto tenant = signed_in_tenant_id(app);
    if (!tenant) return fail(std::string(kCrmWorkspaceLoading));
    access.tenant = *tenant;
  }
  return access;
}

CrmResult<net::Request> crm_request(std::string_view token, net::Method method, const Route& route,
                                    const std::optional<Json>& body) {
  auto path = route.text();
  // A refused route fails before anything is sent and, having no status, can never trigger the 401
  // retry.
  if (!path) return std::unexpected(crm_failure(std::move(path.error().message)));
  auto request = build_crm_request(method, *path, token);
  if (body) request.body = json::write(*body);
  return request;
}

namespace detail {

std::optional<std::string> crm_first_failure_sentence(const CrmAccess& access, const CrmFailure& failure) {
  // This sentence goes out without the "(HTTP 403)" ending.
  if (failure.status == 403 && access.caller.refused)
    return failure.server_message.value_or(std::string(*access.caller.refused));
  if (failure.status == 401 && access.caller.retry_after_401) return std::nullopt;
  return crm_http_error_text(failure);
}

bool crm_renew_token(CrmAccess& access) {
  // Without this reset crm_access_token could hand back the refused token, if it is not near
  // expiry.
  shell::lock_state(*access.app)->crm_access_token.reset();
  auto token = crm_access_token(*access.app);
  if (!token) return false;
  access.token = std::move(*token);
  return true;
}

}  // namespace detail

Result<Json> crm_change(CrmAccess& access, net::Method method, const Route& route,
                        const std::optional<Json>& body) {
  // The request is built inside the lambda because a retry needs a new one carrying the fresh
  // token.
  return crm_run(access, [&](std::string_view token) -> CrmResult<Json> {
    auto request = crm_request(token, method, route, body);
    if (!request) return std::unexpected(std::move(request.error()));
    return crm_send_change(std::move(*request));
  });
}

}  // namespace vantrel::api
