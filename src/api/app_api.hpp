#pragma once

// The one door feature code uses to reach the app-service API. A command names a method, a route and
// a body and gets the decoded answer or the user's sentence; base URL, token and refresh, headers,
// retry, log and error texts all live below.
//
//   return app_api(app).get(route("v1/me"));                                // data unwrapped
//   return app_api(app).post(route("v1/boards/{}/rows", route_id("board", id)), body);
//   auto level = app_api(app).get<WorkspaceLevel>(route(...));              // Data<T> envelope, strict
//   auto pair  = app_api(app).call<SessionPair>(Method::post, route("v1/auth/signin"), body, {.bearer =
//   false});
//
// A route whose value was refused (blank id, see core/url.hpp) fails with its sentence before anything
// is sent.

#include <chrono>
#include <optional>
#include <string>

#include "api/app_request.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/url.hpp"
#include "net/http_client.hpp"
#include "records/envelopes.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::api {

using net::Method;

struct RequestOptions {
  // Without it the request carries no Authorization header and asks for no token (sign-in, refresh).
  bool bearer = true;
  // 300 seconds for the long imports; 20 otherwise.
  std::chrono::seconds timeout = kRequestTimeout;
};

// Everything before the send: the route's refusal, the base URL, the token, the request and its body.
ApiResult<AppRequest> prepare_app_request(shell::App& app, Method method, const Route& route,
                                          const std::optional<Json>& body, RequestOptions options);

class AppApi {
 public:
  explicit AppApi(shell::App& app) : app_(&app) {}

  // The answer read as T, whole (any JSON value by default).
  template <class T = Json>
  ApiResult<T> send(Method method, const Route& route, const std::optional<Json>& body = std::nullopt,
                    RequestOptions options = {}) const {
    auto request = prepare_app_request(*app_, method, route, body, options);
    if (!request) return std::unexpected(std::move(request.error()));
    return send_app_request<T>(std::move(*request));
  }

  template <class T = Json>
  Result<T> call(Method method, const Route& route, const std::optional<Json>& body = std::nullopt,
                 RequestOptions options = {}) const {
    return sentence(send<T>(method, route, body, options));
  }

  // The relay helpers: any JSON answer with its `data` member taken out when it has one.
  Result<Json> get(const Route& route) const { return data(Method::get, route, std::nullopt); }
  Result<Json> del(const Route& route, const std::optional<Json>& body = std::nullopt) const {
    return data(Method::del, route, body);
  }
  Result<Json> post(const Route& route, const std::optional<Json>& body = std::nullopt) const {
    return data(Method::post, route, body);
  }
  Result<Json> put(const Route& route, const std::optional<Json>& body = std::nullopt) const {
    return data(Method::put, route, body);
  }
  Result<Json> patch(const Route& route, const std::optional<Json>& body = std::nullopt) const {
    return data(Method::patch, route, body);
  }
  // The long variant (300 seconds) of the same.
  Result<Json> long_request(Method method, const Route& route,
                            const std::optional<Json>& body = std::nullopt) const {
    return data(method, route, body, {.timeout = kLongRequestTimeout});
  }

  // Typed: the answer must be {"data": T}; T alone is returned.
  template <class T>
  Result<T> get(const Route& route) const {
    return enveloped<T>(Method::get, route, std::nullopt);
  }
  template <class T>
  Result<T> post(const Route& route, const std::optional<Json>& body = std::nullopt) const {
    return enveloped<T>(Method::post, route, body);
  }
  template <class T>
  Result<T> put(const Route& route, const std::optional<Json>& body = std::nullopt) const {
    return enveloped<T>(Method::put, route, body);
  }
  template <class T>
  Result<T> patch(const Route& route, const std::optional<Json>& body = std::nullopt) const {
    return enveloped<T>(Method::patch, route, body);
  }
  template <class T>
  Result<T> del(const Route& route, const std::optional<Json>& body = std::nullopt) const {
    return enveloped<T>(Method::del, route, body);
  }

  // A GET whose 404 means "none": the answer with `data` taken out, or nothing.
  Result<std::optional<Json>> get_optional(const Route& route) const;
  // The same, the whole answer read as T.
  template <class T>
  Result<std::optional<T>> get_optional_as(const Route& route) const {
    auto answer = send<T>(Method::get, route);
    if (answer) return std::optional<T>(std::move(*answer));
    if (answer.error().status == 404) return std::optional<T>();
    return fail(std::move(answer.error().message));
  }

  // The body bytes of a 2xx answer, undecoded.
  Result<std::string> get_raw(const Route& route) const;

 private:
  template <class T>
  static Result<T> sentence(ApiResult<T> r) {
    if (!r) return fail(std::move(r.error().message));
    return std::move(*r);
  }
  Result<Json> data(Method method, const Route& route, const std::optional<Json>& body,
                    RequestOptions options = {}) const;
  template <class T>
  Result<T> enveloped(Method method, const Route& route, const std::optional<Json>& body) const {
    auto r = send<records::Data<T>>(method, route, body);
    if (!r) return fail(std::move(r.error().message));
    return std::move(r->data);
  }

  shell::App* app_;
};

inline AppApi app_api(shell::App& app) {
  return AppApi(app);
}

}  // namespace vantrel::api
