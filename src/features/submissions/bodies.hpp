#pragma once

// What the submission commands send: the share bodies and list query, the disclosure body, and the
// prepare-send package; and the validation issues of a refused contract review. No I/O.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/url.hpp"

namespace vantrel::features::submissions {

// `rowId` and `merchantKey` always; `lenderId` and `note` when not empty; `lenderTenantId` when not 0.
Json submission_share_body(const std::string& row_id, const std::string& merchant_key,
                           const std::optional<std::string>& lender_id, std::optional<int64_t> lender_tenant_id,
                           const std::optional<std::string>& note);

// All four keys always: `rowId`, `lenderIds` (as given), `merchantKey`, `note` ("" when none).
Json submission_bulk_share_body(const std::string& row_id, const std::vector<std::string>& lender_ids,
                                const std::string& merchant_key, const std::optional<std::string>& note);

// `status` and `reason` always, then whichever of `declineCode`, `offered`, `counter` an answer object holds.
Json share_transition_body(const std::string& status, const std::string& reason, const std::optional<Json>& answer);

// v1/submissions with direction and status when they are words, a non-empty row id, and any limit.
Route submission_share_route(const std::optional<std::string>& direction, const std::optional<std::string>& status,
                             const std::optional<std::string>& row_id, std::optional<int64_t> limit);

// `state`, `offerRowId` and `terms` as given; `templateId` as given when it is not blank.
Json disclosure_body(const std::string& state, const std::string& offer_row_id, const std::string& template_id,
                     Json terms);

// The package with its `templateId` kept only when it is a whole number in the signed 64-bit range
// other than 0; a value that is not an object is unchanged.
Json prepare_send_package(Json package);

// {"validationIssues": [{field, message}, ...]} from a 422 body listing 1 to 32 well-formed issues
// (`field` at most 100 bytes, `message` at most 1000); none for anything else.
std::optional<Json> contract_validation_issues(std::string_view body);

// The text when it holds something; none when it is absent or empty (an optional query value).
std::optional<std::string> non_empty(const std::optional<std::string>& text);

}  // namespace vantrel::features::submissions
