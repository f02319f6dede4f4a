#include "api/relay.hpp"

#include <new>

#include "api/app_session.hpp"
#include "context/endpoints.hpp"
#include "core/text.hpp"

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
  AppRequest request = build_app_request(*base, method, *path, token, options.undo_group);
  request.request.timeout = options.timeout;
  if (body) attach_json(request, *body);
  return request;
}

Relayed::operator Result<Json>() && {
  if (!answer_) return std::unexpected(std::move(answer_.error()));
  return std::move(json());
}

Relayed::operator Result<Json>() const& {
  if (!answer_) return std::unexpected(answer_.error());
  return json();
}

Relayed::operator PassedOn() && {
  if (answer_ && value_) return json::Document::from_json(std::move(*value_));
  return std::move(answer_);
}

Json& Relayed::json() const {
  // Asking for the Json of a failure is a fault of the caller, as with std::expected.
  if (!value_) value_ = answer_->to_json();
  return *value_;
}

Relayed relay(shell::App& app, Method method, const Route& route, std::optional<Json> body,
              RequestOptions options) {
  auto request = prepare_app_request(app, method, route, body, options);
  if (!request) return fail(std::move(request.error().message));
  auto answer = send_app_request_raw(std::move(*request));
  if (!answer) return fail(std::move(answer.error().message));
  return decode_document(std::move(*answer));
}

Result<Json> relay_json_text(shell::App& app, Method method, const Route& route, std::string body) {
  auto request = prepare_app_request(app, method, route, std::nullopt, {});
  if (!request) return fail(std::move(request.error().message));
  request->request.body = std::move(body);
  auto answer = send_app_request<Json>(std::move(*request));
  if (!answer) return fail(std::move(answer.error().message));
  return std::move(*answer);
}

Result<Json> confirm(shell::App& app, Method method, const Route& route, std::optional<Json> body) {
  // Only whether the answer reads as JSON counts: the document is checked and let go unread.
  auto answer = relay(app, method, route, std::move(body));
  if (!answer) return fail(std::move(answer.error().message));
  return Json(nullptr);
}

Json take_data(Json answer) {
  if (answer.is_object()) {
    auto it = answer.find("data");
    if (it != answer.end()) return std::move(*it);
  }
  return answer;
}

Relayed relay_data(shell::App& app, Method method, const Route& route, std::optional<Json> body) {
  PassedOn answer = relay(app, method, route, std::move(body));
  // take_data on the document: the `data` member of an object that has one (the last when repeated,
  // as the reader keeps it), the answer itself otherwise.
  if (answer) answer->narrow_to_member("data");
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
  return std::move(*body).take();
}

Relayed relay_long(shell::App& app, Method method, const Route& route, std::optional<Json> body) {
  return relay(app, method, route, std::move(body), {.timeout = kLongRequestTimeout});
}

Result<json::Document> decode_document(PaddedBuffer&& body) try {
  if (text::trim_white_space(body).empty()) return json::Document();
  // Read, the body is the document's; refused, it is still here for the second reading.
  auto document = json::Document::parse_padded(std::move(body));
  // A text the reader took is well-formed UTF-8 throughout, so the replacement is looked for only
  // after a refusal: on the common path the bytes are read once.
  if (!document && text::first_invalid_utf8(body) != std::string_view::npos) {
    document = json::Document::parse(text::utf8_lossy(body));
  }
  if (!document) return fail(fmt::format("unexpected response shape: {}", document.error().message));
  return document;
} catch (const std::bad_alloc&) {
  return fail("There was not enough memory to read the answer.");
}

}  // namespace vantrel::api
