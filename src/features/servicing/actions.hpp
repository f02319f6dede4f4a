/*
 * Declares the servicing commands that check their input before sending a request. They give back
 * either the answer's JSON or an error whose sentence can be shown to the user.
 */
#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::servicing {

// The checking commands: cash flows, obligations, payment and schedule actions, the delinquency
// contact log.
Result<Json> create_cash_flow(Json input, shell::App& app);
// An `input` that is none or not an object reads as an empty form, so "record_payment" is then
// refused for its missing amount.
Result<Json> cash_flow_action(std::string cash_flow_id, std::string action, std::optional<Json> input,
                              shell::App& app);
Result<Json> create_obligation(Json input, shell::App& app);
Result<Json> obligation_action(std::string obligation_id, std::string action, std::optional<Json> input,
                               shell::App& app);
Result<Json> payment_action(std::string payment_id, std::string action, std::optional<Json> input,
                            shell::App& app);
// `reason` is measured for every action but sent only with "pause".
Result<Json> schedule_action(std::string schedule_id, std::string action, std::optional<std::string> reason,
                             shell::App& app);
Result<Json> schedule_reconciliation(std::string schedule_id, shell::App& app);
Result<Json> record_delinquency_contact(std::string delinquency_id, std::string method, std::string result,
                                        std::optional<std::string> notes, shell::App& app);

}  // namespace vantrel::features::servicing
