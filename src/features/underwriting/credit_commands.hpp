/*
 * Declares the credit commands, which take the page's arguments and the App and answer with a
 * value or a failure.
 */
#pragma once

#include "core/json/written.hpp"
#include "shell/command_table.hpp"

namespace vantrel::features::underwriting {

// Underwriting criteria, a deal's underwriting, credit records and credit memo review.
Result<Json> list_underwriting_criteria(shell::App& app);
Result<Json> seed_underwriting_criteria(shell::App& app);
Result<Json> save_underwriting_criteria(std::string id, Json inputs, shell::App& app);
// Succeeds with a null value when the deal has no underwriting, so callers must tell null from a
// failure.
Result<Json> deal_underwriting(std::string deal_id, shell::App& app);
Result<Json> start_deal_underwriting(std::string deal_id, shell::App& app);
Result<Json> update_underwriting(std::string id, Json patch, shell::App& app);
Result<Json> evaluate_underwriting(std::string id, shell::App& app);
Result<Json> list_deal_credit_records(std::string family, std::string deal_id, shell::App& app);
// `input` must hold `deal_id` as text next to the record's own fields.
Result<Json> create_credit_record(std::string family, Json input, shell::App& app);
Result<Json> delete_credit_record(std::string family, std::string id, shell::App& app);
// Accepts only the credit_memo family, and returns written JSON text instead of a Json value.
Result<json::WrittenJson> list_credit_records(std::string family, std::optional<Json> filters, shell::App& app);
Result<Json> transition_credit_memo(std::string id, std::string action, std::optional<std::string> notes,
                                    shell::App& app);

}  // namespace vantrel::features::underwriting
