/*
 * Connects the interface's submission, form and lender commands to the platform's routes.
 * register_commands at the end ties each command name to a function and names its arguments by
 * position. Most functions build a route from their ids, add a body or query, and hand both to
 * relay; the deletes go through confirm, and the contract preview and polish through
 * send_contract_review_request. Nothing is kept between calls. Route helpers shared by several
 * commands keep reads and writes of one resource on the same path.
 */
#include "features/submissions/commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/relay.hpp"
#include "features/definitions/definitions.hpp"
#include "features/submissions/bodies.hpp"
#include "features/submissions/contract_review.hpp"

namespace vantrel::features::submissions {

namespace {

using api::confirm;
using api::Method;
using api::relay;
using shell::App;

// --- Forms -------------------------------------------------------------------------------------

RouteValue form_id(std::string_view id) {
  // The form routes below that carry a form id in their path take it through here, so the id is
  // treated alike and under the same label in all of them.
  return route_id("form", id);
}

api::PassedOn app_forms(App& app) {
  return relay(app, Method::get, route("v1/forms"));
}
api::PassedOn app_create_form(App& app, Json draft) {
  // The draft goes out as the interface gave it; no member is checked or changed here. The same
  // holds for the board body and the patch below.
  return relay(app, Method::post, route("v1/forms"), std::move(draft));
}
api::PassedOn app_create_form_from_board(App& app, Json body) {
  return relay(app, Method::post, route("v1/forms/from-board"), std::move(body));
}
api::PassedOn app_update_form(App& app, std::string id, Json patch) {
  return relay(app, Method::patch, route("v1/forms/{}", form_id(id)), std::move(patch));
}
// The publish and unpublish commands differ only in this flag, which picks the last word of the
// path. Both send a POST without a body.
api::PassedOn set_form_published(App& app, std::string_view id, bool published) {
  if (published) return relay(app, Method::post, route("v1/forms/{}/publish", form_id(id)));
  return relay(app, Method::post, route("v1/forms/{}/unpublish", form_id(id)));
}
api::PassedOn app_publish_form(App& app, std::string id) {
  return set_form_published(app, id, true);
}
api::PassedOn app_unpublish_form(App& app, std::string id) {
  return set_form_published(app, id, false);
}
Result<Json> app_delete_form(App& app, std::string id) {
  // Deletes use confirm instead of relay and so return a Result<Json> rather than api::PassedOn.
  // Revoking a rep link and unlinking a lender workspace follow the same pattern.
  return confirm(app, Method::del, route("v1/forms/{}", form_id(id)));
}
api::PassedOn app_form_analytics(App& app, std::string form, std::string window) {
  return relay(app, Method::get, route("v1/forms/{}/analytics", form_id(form)).query("window", window));
}

// --- Form links --------------------------------------------------------------------------------

api::PassedOn app_form_public_link(App& app, std::string id) {
  return relay(app, Method::get, route("v1/forms/{}/public-link", form_id(id)));
}
api::PassedOn app_form_rep_links(App& app, std::string form) {
  return relay(app, Method::get, route("v1/forms/{}/rep-links", form_id(form)));
}
api::PassedOn app_assign_form_rep_links(App& app, std::string form, std::vector<std::string> user_ids) {
  // The ids go out as one array in the order given, duplicates included; an empty vector becomes
  // {"userIds": []}.
  return relay(app, Method::post, route("v1/forms/{}/rep-links", form_id(form)), Json{{"userIds", user_ids}});
}
api::PassedOn app_reassign_form_rep_link(App& app, std::string form, std::string link, std::string user) {
  // The path names the existing link and the body its new user, so the two ids must not be
  // swapped: both are plain strings and the compiler would accept it.
  return relay(app, Method::patch, route("v1/forms/{}/rep-links/{}", form_id(form), route_id("link", link)),
               Json{{"userId", user}});
}
Result<Json> app_revoke_form_rep_link(App& app, std::string form, std::string link) {
  return confirm(app, Method::del, route("v1/forms/{}/rep-links/{}", form_id(form), route_id("link", link)));
}
// Only a lead or a deal can be sent a form prefilled from its record; the kind word is matched exactly.
api::PassedOn app_mint_prefill_link(App& app, std::string id, std::string entity, std::string form) {
  // Checked before the route is built, so a refused kind sends nothing. A deal goes by the word
  // "facility" here; "deal" or "Lead" is refused.
  if (entity != "lead" && entity != "facility") return fail("That record kind cannot be sent a form.");
  // The route needs a definition key, not a record kind. Where the lookup has no collection for
  // the kind, the kind word itself serves as the key.
  const auto key = definitions::record_kind_collection(entity).value_or(entity);
  // The record stands in the path and the form in the body, so the form id does not pass through
  // form_id here.
  return relay(app, Method::post,
               route("v1/definitions/{}/rows/{}/prefill-links", route_key("definition", key), route_id("row", id)),
               Json{{"formId", form}});
}
api::PassedOn app_mint_submission_edit_link(App& app, std::string form, std::string submission) {
  return relay(app, Method::post,
               route("v1/forms/{}/submissions/{}/edit-link", form_id(form), route_id("submission", submission)));
}

// --- Lenders -----------------------------------------------------------------------------------

// The lender routes encode their values strictly: only letters, digits and "-._~" stay as they are.
RouteValue strict_key(std::string_view key) {
  // The key is first handled as an ordinary definition key and then narrowed. The submission notes
  // and contract routes use these two helpers as well, so a change here reaches beyond the lender
  // commands.
  return unreserved_only(route_key("definition", key));
}
RouteValue strict_row(std::string_view row_id) {
  return unreserved_only(route_id("row", row_id));
}

Route lender_workspace_route(std::string_view row_id) {
  // Linking (PUT) and unlinking (DELETE) both build their path here, so the same row id leads both
  // to the same resource.
  return route("v1/lender-workspaces/{}", strict_row(row_id));
}

api::PassedOn app_workspace_lender_catalogue(App& app) {
  return relay(app, Method::get, route("v1/workspace/lender-catalogue"));
}
api::PassedOn app_lender_directory(App& app) {
  return relay(app, Method::get, route("v1/lender-directory"));
}
api::PassedOn app_lender_workspaces(App& app) {
  return relay(app, Method::get, route("v1/lender-workspaces"));
}
api::PassedOn app_adopt_catalogue_lenders(App& app, std::vector<int64_t> system_lender_ids) {
  return relay(app, Method::post, route("v1/definitions/lenders/rows/adopt"),
               Json{{"systemLenderIds", system_lender_ids}});
}
api::PassedOn app_link_lender_workspace(App& app, std::string row_id, int64_t lender_tenant_id) {
  // The tenant id is sent as given, 0 included, unlike in submission_share_body, where 0 means no
  // tenant.
  return relay(app, Method::put, lender_workspace_route(row_id), Json{{"lenderTenantId", lender_tenant_id}});
}
Result<Json> app_unlink_lender_workspace(App& app, std::string row_id) {
  return confirm(app, Method::del, lender_workspace_route(row_id));
}
api::PassedOn app_eligible_lenders(App& app, std::string key, std::string row_id,
                                   std::optional<int64_t> amount_minor, std::optional<std::string> state,
                                   std::optional<std::string> product) {
  // An empty state or product counts as no filter. The amount has no such rule: 0 is a value of
  // its own and is passed on as 0.
  return relay(app, Method::get,
               route("v1/definitions/{}/rows/{}/lenders/eligible", strict_key(key), strict_row(row_id))
                   .query("amountMinor", amount_minor)
                   .query("state", non_empty(std::move(state)))
                   .query("product", non_empty(std::move(product))));
}

// --- A record's submissions and notes ----------------------------------------------------------

api::PassedOn app_row_submissions(App& app, std::string key, std::string row_id) {
  // This route uses the ordinary key and row encoding, not the strict helpers that the notes route
  // below takes for the same pair of values.
  return relay(app, Method::get,
               route("v1/definitions/{}/rows/{}/submissions", route_key("definition", key), route_id("row", row_id)));
}
// Absent notes read them; any text, the empty one included, saves it with the version the interface
// holds (0 when it has none). The version's meaning is the platform's.
api::PassedOn app_deal_submission_notes(App& app, std::string key, std::string row_id,
                                        std::optional<std::string> notes, std::optional<int64_t> version) {
  // Built once for both branches, so the notes are read from and saved to the same path.
  const Route notes_route = route("v1/definitions/{}/rows/{}/submission-notes", strict_key(key), strict_row(row_id));
  if (!notes) return relay(app, Method::get, notes_route);
  // Notes "" without a version give a PUT of {"notes": "", "version": 0}. Testing for empty text
  // instead of absence would turn that save into a read.
  return relay(app, Method::put, notes_route, Json{{"notes", *notes}, {"version", version.value_or(0)}});
}

// --- Disclosures and conflict checks -----------------------------------------------------------

Route disclosure_route(std::string_view row_id) {
  // The definition is fixed to submissions, so only the row id varies. Reading and generating a
  // disclosure share this path and differ in the method.
  return route("v1/definitions/submissions/rows/{}/disclosure", route_id("submission", row_id));
}

// A submission without a disclosure (404) reads as {"data": null}.
Result<Json> app_submission_disclosure(std::string row_id, App& app) {
  // The answer has two layers: the outer result holds a failure, the inner optional is empty when
  // there is no disclosure. The failure must be tested first, because the optional can be read
  // only after success.
  auto answer = api::get_optional(app, disclosure_route(row_id));
  if (!answer) return std::unexpected(std::move(answer.error()));
  // Absence is returned as a success with a null `data`, so callers need not treat a submission
  // without a disclosure as an error.
  if (!*answer) return Json{{"data", nullptr}};
  // The first star opens the result and the second the optional. Moving is fine because `answer`
  // is local and not used again.
  return std::move(**answer);
}
api::PassedOn app_generate_disclosure(std::string row_id, std::string state, std::string offer_row_id,
                                      std::string template_id, Json terms, App& app) {
  return relay(app, Method::post, disclosure_route(row_id),
               disclosure_body(state, offer_row_id, template_id, std::move(terms)));
}
api::PassedOn app_iso_conflict_check(App& app, std::string merchant_key, int64_t lender_tenant_id) {
  return relay(app, Method::post, route("v1/iso-conflict-checks"),
               Json{{"merchantKey", merchant_key}, {"lenderTenantId", lender_tenant_id}});
}

// --- Submission shares -------------------------------------------------------------------------

api::PassedOn app_share_submission(App& app, std::string row_id, std::optional<std::string> lender_id,
                                   std::optional<int64_t> lender_tenant_id, std::string merchant_key,
                                   std::optional<std::string> note) {
  return relay(app, Method::post, route("v1/submissions"),
               submission_share_body(row_id, merchant_key, lender_id, lender_tenant_id, note));
}
api::PassedOn app_share_submission_to_lenders(App& app, std::string row_id,
                                              std::vector<std::string> lender_ids, std::string merchant_key,
                                              std::optional<std::string> note) {
  // All lenders go in a single request, with one note and one merchant key for the whole list.
  return relay(app, Method::post, route("v1/submissions/bulk"),
               submission_bulk_share_body(row_id, lender_ids, merchant_key, note));
}
api::PassedOn app_transition_submission_share(App& app, std::string id, std::string status,
                                              std::string reason, std::optional<Json> answer) {
  return relay(app, Method::post, route("v1/submissions/{}/transition", route_id("share", id)),
               share_transition_body(status, reason, answer));
}
api::PassedOn app_submission_shares(App& app, std::optional<std::string> direction,
                                    std::optional<std::string> status, std::optional<std::string> row_id,
                                    std::optional<int64_t> limit) {
  // The filters are cleaned in submission_share_route, not here, so the command passes them on
  // raw.
  return relay(app, Method::get, submission_share_route(direction, status, row_id, limit));
}

// --- Contract requests and sending -------------------------------------------------------------

Route submissions_route(std::string_view suffix, std::string_view key, std::string_view row_id) {
  // The suffix becomes part of the pattern, where it may span several segments, as
  // "contract-request/preview" does. It must therefore be fixed text from this code: braces in it
  // would count as further placeholders, while only two values are supplied. Key and row id fill
  // the placeholders and are encoded strictly.
  return make_route(std::string("v1/definitions/{}/rows/{}/submissions/") + std::string(suffix),
                    {strict_key(key), strict_row(row_id)});
}

api::PassedOn app_contract_request_context(App& app, std::string key, std::string row_id) {
  return relay(app, Method::get,
               submissions_route("contract-request", key, row_id));
}
Result<Json> app_preview_contract_request(App& app, std::string key, std::string row_id, Json input) {
  // Preview and polish send the input in the same way and differ only in the route's suffix.
  return send_contract_review_request(
      app, submissions_route("contract-request/preview", key, row_id),
      std::move(input));
}
Result<Json> app_polish_contract_request(App& app, std::string key, std::string row_id, Json input) {
  return send_contract_review_request(
      app, submissions_route("contract-request/polish", key, row_id),
      std::move(input));
}
api::PassedOn app_queue_contract_request(App& app, std::string key, std::string row_id, std::string review_id,
                                         std::string idempotency_key) {
  // The action is fixed, and the review id ties the request to a review made earlier. The
  // idempotency key is not created here, so keeping it the same when a request is repeated is up
  // to the caller.
  return relay(app, Method::post,
               submissions_route("mailer-actions", key, row_id),
               Json{{"action", "request_contract"}, {"reviewId", review_id}, {"idempotencyKey", idempotency_key}});
}
api::PassedOn app_prepare_send_submissions(App& app, std::string key, std::string row_id, Json package) {
  return relay(app, Method::post,
               submissions_route("prepare-send", key, row_id),
               prepare_send_package(std::move(package)));
}

}  // namespace

// The names in each list belong to the function's parameters by position, so the order here must
// follow the signature. They are the names the interface uses and may differ from the C++ ones:
// `form` in app_form_analytics is filled from "formId". Renaming a C++ parameter is harmless, but
// changing a command or argument name here breaks its callers.
void register_commands(shell::CommandTable& t) {
  t.async("app_forms", app_forms, {"app"});
  t.async("app_create_form", app_create_form, {"app", "draft"});
  t.async("app_create_form_from_board", app_create_form_from_board, {"app", "body"});
  t.async("app_update_form", app_update_form, {"app", "id", "patch"});
  t.async("app_publish_form", app_publish_form, {"app", "id"});
  t.async("app_unpublish_form", app_unpublish_form, {"app", "id"});
  t.async("app_delete_form", app_delete_form, {"app", "id"});
  t.async("app_form_analytics", app_form_analytics, {"app", "formId", "window"});

  t.async("app_form_public_link", app_form_public_link, {"app", "id"});
  t.async("app_form_rep_links", app_form_rep_links, {"app", "formId"});
  t.async("app_assign_form_rep_links", app_assign_form_rep_links, {"app", "formId", "userIds"});
  t.async("app_reassign_form_rep_link", app_reassign_form_rep_link, {"app", "formId", "linkId", "userId"});
  t.async("app_revoke_form_rep_link", app_revoke_form_rep_link, {"app", "formId", "linkId"});
  // Three of these arguments are strings in a row, so a wrong order would compile and only show
  // when the command runs.
  t.async("app_mint_prefill_link", app_mint_prefill_link, {"app", "id", "entity", "formId"});
  t.async("app_mint_submission_edit_link", app_mint_submission_edit_link, {"app", "formId", "submissionId"});

  t.async("app_workspace_lender_catalogue", app_workspace_lender_catalogue, {"app"});
  t.async("app_lender_directory", app_lender_directory, {"app"});
  t.async("app_lender_workspaces", app_lender_workspaces, {"app"});
  t.async("app_adopt_catalogue_lenders", app_adopt_catalogue_lenders, {"app", "systemLenderIds"});
  t.async("app_link_lender_workspace", app_link_lender_workspace, {"app", "rowId", "lenderTenantId"});
  t.async("app_unlink_lender_workspace", app_unlink_lender_workspace, {"app", "rowId"});
  t.async("app_eligible_lenders", app_eligible_lenders, {"app", "key", "rowId", "amountMinor", "state", "product"});

  t.async("app_row_submissions", app_row_submissions, {"app", "key", "rowId"});
  t.async("app_deal_submission_notes", app_deal_submission_notes, {"app", "key", "rowId", "notes", "version"});

  // The disclosure functions take the app last, and their lists follow that; copying the usual
  // "app"-first order here would mismatch the parameters.
  t.async("app_submission_disclosure", app_submission_disclosure, {"rowId", "app"});
  t.async("app_generate_disclosure", app_generate_disclosure,
          {"rowId", "state", "offerRowId", "templateId", "terms", "app"});
  t.async("app_iso_conflict_check", app_iso_conflict_check, {"app", "merchantKey", "lenderTenantId"});

  // "merchantKey" stands after the two lender values, as in the function's signature and not as in
  // the body builder's.
  t.async("app_share_submission", app_share_submission,
          {"app", "rowId", "lenderId", "lenderTenantId", "merchantKey", "note"});
  t.async("app_share_submission_to_lenders", app_share_submission_to_lenders,
          {"app", "rowId", "lenderIds", "merchantKey", "note"});
  t.async("app_transition_submission_share", app_transition_submission_share,
          {"app", "id", "status", "reason", "answer"});
  t.async("app_submission_shares", app_submission_shares, {"app", "direction", "status", "rowId", "limit"});

  t.async("app_contract_request_context", app_contract_request_context, {"app", "key", "rowId"});
  t.async("app_preview_contract_request", app_preview_contract_request, {"app", "key", "rowId", "input"});
  t.async("app_polish_contract_request", app_polish_contract_request, {"app", "key", "rowId", "input"});
  // "reviewId" and "idempotencyKey" are both strings too, so only their order keeps them apart.
  t.async("app_queue_contract_request", app_queue_contract_request,
          {"app", "key", "rowId", "reviewId", "idempotencyKey"});
  t.async("app_prepare_send_submissions", app_prepare_send_submissions, {"app", "key", "rowId", "package"});
}

}  // namespace vantrel::features::submissions
