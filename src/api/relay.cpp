#include "api/relay.hpp"

#include "api/app_session.hpp"
#include "context/endpoints.hpp"

namespace vantrel::api {

ApiResult<AppRequest> prepare_app_request(shell::App& app, Method method, const Route& route,
                                          const std::optional<Json>& body, RequestOptions options) {
  auto path = route.text();
  if (!path) return std::unexpected(ApiFailure{std::move(path.error().message), std::nullopt});
  const auto base = context::app_api_base_url();
  if (!base) return std::unexpected(ApiFailure{std::string(context::kNotConfigured), std::nullopt});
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

Result<Json> relay(shell::App& app, Method method, const Route& route, std::optional<Json> body,
                   RequestOptions options) {
  return relay<Json>(app, method, route, std::move(body), options);
}

Result<Json> confirm(shell::App& app, Method method, const Route& route, std::optional<Json> body) {
  auto answer = relay(app, method, route, std::move(body));
  if (!answer) return answer;
  return Json(nullptr);
}

Json take_data(Json answer) {
  if (answer.is_object()) {
    auto it = answer.find("data");
    if (it != answer.end()) return std::move(*it);
  }
  return answer;
}

Result<std::optional<Json>> get_optional(shell::App& app, const Route& route) {
  return get_optional<Json>(app, route);
}

Result<std::string> get_raw(shell::App& app, const Route& route) {
  auto request = prepare_app_request(app, Method::get, route, std::nullopt, {});
  if (!request) return fail(std::move(request.error().message));
  auto body = send_app_request_raw(std::move(*request));
  if (!body) return fail(std::move(body.error().message));
  return std::move(*body);
}

Result<Json> relay_long(shell::App& app, Method method, const Route& route, std::optional<Json> body) {
  return relay(app, method, route, std::move(body), {.timeout = kLongRequestTimeout});
}

}  // namespace vantrel::api
