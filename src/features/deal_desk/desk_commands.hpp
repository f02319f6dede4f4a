/*
 * Declares the functions that carry out the deal desk's commands, so that the command table can
 * reach bodies kept in several source files. They take their arguments by value and the app last,
 * by reference, and report failure through their result type. Where that is Result<void>, success
 * carries no data, and a caller wanting the new state has to read it separately. Several lists
 * hold neighbouring parameters of one type, so swapped arguments would still compile.
 */
#pragma once

// The deal desk's command bodies, by group; register_commands in commands.cpp holds the one table.

#include "api/relay.hpp"
#include "features/deal_desk/bodies.hpp"
#include "features/deal_desk/documents.hpp"
#include "records/definitions.hpp"
#include "shell/command_table.hpp"

namespace vantrel::features::deal_desk {

// Generating, comparing, sharing, editing and acting on a deal's offers.
Result<Json> generate_deal_offers(std::string id, std::string risk_profile_id,
                                  std::optional<std::string> lender_name,
                                  std::optional<std::string> product_type, shell::App& app);
// The answer is plain JSON with no record type, so the compiler does not check the members a
// caller reads.
Result<Json> compare_deal_offers(std::string id, shell::App& app);
// The input is a typed record, while present stands apart and has no default, so the caller must
// always choose it.
Result<void> share_deal_offer(std::string id, records::ShareOfferInput input, bool present, shell::App& app);
Result<void> update_deal_offer(std::string offer_id, records::UpdateOfferInput input, shell::App& app);
// The action is free text to the compiler. The reason and the four counter values are optional
// whatever the action, so the signature does not show which of them belong together.
Result<void> deal_offer_action(std::string offer_id, std::string action, std::optional<std::string> reason,
                               std::optional<double> counter_amount,
                               std::optional<double> counter_factor_rate,
                               std::optional<int64_t> counter_term_days,
                               std::optional<std::string> counter_notes, shell::App& app);
// A deal's documents and contract, and the signing requests of any document.
Result<records::RenderedPaper> render_deal_document(std::string id, std::string kind,
                                                    std::optional<std::string> template_id,
                                                    shell::TextMap terms, shell::App& app);
// A list of the same record type that render_deal_document returns for a single document.
Result<std::vector<records::RenderedPaper>> list_deal_documents(std::string id, shell::App& app);
// The offer is named by text and the submission by a number, and either may be left out. The
// signers are typed records here, unlike the JSON that request_document_signature takes.
Result<void> create_deal_contract(std::string id, std::optional<std::string> offer_id,
                                  std::optional<int64_t> submission_id, std::string signing_method,
                                  std::optional<std::string> document_url,
                                  std::vector<records::ContractSignerInput> signers, shell::App& app);
// After the action, every optional but channels is text, so a swapped name, address or phone is
// not caught by the compiler. Keep callers in exactly this order.
Result<void> deal_contract_action(
    std::string contract_id, std::string action, std::optional<std::string> reason,
    std::optional<std::string> recipient_name, std::optional<std::string> recipient_email,
    std::optional<std::string> recipient_phone, std::optional<std::vector<std::string>> channels,
    std::optional<std::string> email_subject, std::optional<std::string> email_body,
    std::optional<std::string> signer_name, std::optional<std::string> signer_email, shell::App& app);
// Document, expiry and message are three optional texts in a row; the expiry travels as text, not
// as a time type.
Result<records::SignatureRequest> send_contract_for_signature(std::string id,
                                                              std::optional<std::string> document_id,
                                                              std::optional<std::string> expires_at,
                                                              std::optional<std::string> message,
                                                              shell::TextMap names, shell::App& app);
Result<std::vector<records::SignatureRequest>> list_signature_requests(std::string id, shell::App& app);
// Takes the deal's id before the request's. Both are plain text, and so is the answer, not an
// ExecutedDocument.
Result<std::string> read_signed_contract(std::string id, std::string request_id, shell::App& app);
// The two flags at the end are neighbouring booleans: sequential comes first, the workspace signer
// second.
Result<records::SignatureRequest> request_document_signature(std::string document_id, Json signers,
                                                             std::optional<std::string> expires_at,
                                                             std::optional<std::string> message,
                                                             bool sequential, bool include_workspace_signer,
                                                             shell::App& app);
// Takes a definition key with the row id, so it is not tied to the deals page as the deal routes
// are.
Result<std::vector<records::SignatureRequest>> list_record_signing_requests(std::string definition_key,
                                                                            std::string row_id,
                                                                            shell::App& app);
Result<records::SignatureRequest> remind_signing_request(std::string request_id, shell::App& app);
// Like the reminder above, it answers with a whole SignatureRequest, so the caller gets a record
// to show without a second read.
Result<records::SignatureRequest> cancel_signing_request(std::string request_id,
                                                         std::optional<std::string> reason, shell::App& app);
// Returns the document's text along with its file name and content type, in one record.
Result<records::ExecutedDocument> read_executed_document(std::string request_id, shell::App& app);
Result<Json> list_contract_signing_events(std::string contract_id, shell::App& app);
// A deal's funding.
Result<void> record_deal_funding(std::string id, double funded_amount, std::optional<double> buyout_amount,
                                 std::optional<double> fee_amount, std::optional<std::string> funding_method,
                                 std::optional<std::string> bank_name,
                                 std::optional<std::string> account_last4,
                                 std::optional<std::string> wire_reference,
                                 std::optional<std::string> funded_by_name,
                                 std::optional<std::string> internal_notes,
                                 std::optional<std::string> offer_id, std::optional<std::string> contract_id,
                                 bool and_transition, std::optional<bool> transition_to_servicing,
                                 std::optional<bool> generate_schedule, std::optional<int64_t> total_payments,
                                 std::optional<double> payment_amount, shell::App& app);
// The last three options, generate_schedule, total_payments and payment_amount, have the same
// types and order as in record_deal_funding. This one takes the funding's id, not the deal's.
Result<void> deal_funding_action(std::string funding_id, std::string action,
                                 std::optional<std::string> reason,
                                 std::optional<std::string> external_transaction_id,
                                 std::optional<std::string> ach_trace_number,
                                 std::optional<std::string> wire_reference,
                                 std::optional<bool> generate_schedule, std::optional<int64_t> total_payments,
                                 std::optional<double> payment_amount, shell::App& app);
Result<std::vector<DealFunding>> list_deal_funding(std::string id, shell::App& app);
Result<Json> get_deal_servicing_summary(std::string id, shell::App& app);
// Intake, the deals page's statuses, merchant access, linked leads and the heartbeat's stops.
api::PassedOn deal_intake(Json input, shell::App& app);
// The value decides between edit and creation, and an empty optional in a successful result means
// an edit, not a missing status.
Result<std::optional<records::DefinitionStatus>> save_deal_status_def(std::optional<std::string> value,
                                                                      Json input, shell::App& app);
// The text returned is the invitation's link; an answer without a usable link is a failure even
// though the request itself succeeded.
Result<std::string> invite_deal_merchant(std::string id, std::string email, std::optional<std::string> name,
                                         shell::App& app);
// An array with one view for each invitation, empty when the answer holds no list.
Result<Json> list_deal_merchant_access(std::string id, shell::App& app);
// The access id comes first although the route places the deal first. The deal is optional in type
// only: none or blank is refused.
Result<void> revoke_deal_merchant_access(std::string access_id, std::optional<std::string> deal_id,
                                         shell::App& app);
Result<void> set_deal_merchant(std::string id, std::optional<std::string> counterparty_id, shell::App& app);
// Holds at most one lead, because the relationships answer is read for a single "lead" member.
Result<std::vector<LinkedLead>> list_deal_linked_leads(std::string id, shell::App& app);
api::PassedOn heartbeat_stops(shell::App& app);
// Sends the flag as it is, so the same command switches the heartbeat on and off.
api::PassedOn elect_heartbeat_for_self(bool enabled, shell::App& app);

}  // namespace vantrel::features::deal_desk
