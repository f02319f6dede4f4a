/*
 * Posts a contract review body and sorts the answer by its status: a 2xx body is parsed and
 * returned, a 422 may return its validation issues, and the rest becomes one failure sentence.
 */
#include "features/submissions/contract_review.hpp"

#include "api/relay.hpp"
#include "core/json/reader.hpp"
#include "features/submissions/bodies.hpp"

namespace vantrel::features::submissions {

Result<Json> send_contract_review_request(shell::App& app, const Route& route, Json body) {
  auto request = api::prepare_app_request(app, api::Method::post, route, body, {});
  if (!request) return fail(std::move(request.error().message));
  auto answer = api::send_app_request_once(*request);
  if (!answer) return fail(std::move(answer.error().message));
  if (answer->status >= 200 && answer->status <= 299) {
    auto value = json::parse(answer->body);
    if (!value) return fail("Unexpected contract review response");
    return std::move(*value);
  }
  // The failed request is logged whether or not its issues are then handed back.
  api::ApiFailure failure = api::failed_answer(request->request, *answer);
  // A 422 whose body gives no issues falls through to the same sentence as other failures, so the
  // caller still gets an error.
  if (answer->status == 422) {
    if (auto issues = contract_validation_issues(answer->body)) return std::move(*issues);
  }
  return fail(std::move(failure.message));
}

}  // namespace vantrel::features::submissions
