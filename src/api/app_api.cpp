/*
 * Builds app-service requests and turns their answers into JSON or one sentence for the user.
 * prepare_app_request collects the path, base URL, token and body, and stops at the first one that
 * fails. The AppApi members send the prepared request through the functions of app_request and
 * keep only the failure's message, so a caller of these members never sees the HTTP status.
 */
#include "api/app_api.hpp"

#include "api/app_session.hpp"
#include "api/json_helpers.hpp"
#include "context/endpoints.hpp"

namespace vantrel::api {

ApiResult<AppRequest> prepare_app_request(shell::App& app, Method method, const Route& route,
                                          const std::optional<Json>& body, RequestOptions options) {
  auto path = route.text();
  if (!path) return std::unexpected(ApiFailure{std::move(path.error().message), std::nullopt});
  const auto base = context::app_api_base_url();
  if (!base) return std::unexpected(ApiFailure{std::string(kNotConfigured), std::nullopt});
  // Stays empty when bearer is off, and build_app_request then adds no Authorization header. The
  // token is asked for last, so a refused route or a missing base URL ends the call before
  // app_access_token runs.
  std::optional<std::string> token;
  if (options.bearer) {
    auto access = app_access_token(app);
    if (!access) return std::unexpected(ApiFailure{std::move(access.error().message), std::nullopt});
    token = std::move(*access);
  }
  AppRequest request = build_app_request(*base, method, *path, token);
  request.request.timeout = options.timeout;
  if (body) attach_json(request, *body);
  return request;
}

Result<Json> AppApi::data(Method method, const Route& route, const std::optional<Json>& body,
                          RequestOptions options) const {
  auto answer = send<Json>(method, route, body, options);
  if (!answer) return fail(std::move(answer.error().message));
  return take_data(std::move(*answer));
}

Result<std::optional<Json>> AppApi::get_optional(const Route& route) const {
  auto answer = get_optional_as<Json>(route);
  if (!answer) return fail(std::move(answer.error().message));
  // The inner optional is empty only for a 404; other failures have already returned above.
  if (!*answer) return std::optional<Json>();
  return std::optional<Json>(take_data(std::move(**answer)));
}

Result<std::string> AppApi::get_raw(const Route& route) const {
  auto request = prepare_app_request(*app_, Method::get, route, std::nullopt, {});
  if (!request) return fail(std::move(request.error().message));
  auto body = send_app_request_raw(std::move(*request));
  if (!body) return fail(std::move(body.error().message));
  return std::move(*body);
}

}  // namespace vantrel::api
