/*
 * Declares the deal, offer and lender commands so that the registering table can name functions
 * defined elsewhere, and builds the route of a deal row. Commands take their arguments by value
 * and, with one exception, the App last. They return a Result, so a failure travels back as a
 * value.
 */
#pragma once
// The deal, offer and lender command bodies kept beside commands.cpp, whose one table registers them.

#include <string>
#include <string_view>

#include "core/url.hpp"
#include "features/deals/analyses.hpp"
#include "features/deals/deal_records.hpp"
#include "features/deals/deal_view.hpp"
#include "features/deals/detail_records.hpp"
#include "features/deals/lenders.hpp"
#include "features/deals/offers.hpp"
#include "features/deals/processing.hpp"
#include "features/underwriting/underwriting.hpp"
#include "records/files.hpp"
#include "shell/command_table.hpp"

namespace vantrel::features::deals {

// Command bodies registered by the area's one table in commands.cpp.
Result<DealPage> list_deals(std::optional<std::string> search, shell::App& app);
Result<Deal> get_deal(std::string id, shell::App& app);
Result<std::vector<DealStatusDef>> list_deal_statuses(shell::App& app);
Result<DealDetail> get_deal_detail(std::string id, shell::App& app);
// `reason` and `cells` are optional, so a caller can leave them out instead of sending empty ones.
Result<Deal> app_transition_deal(std::string id, std::string status, std::optional<std::string> reason,
                                 std::optional<Json> cells, shell::App& app);
Result<Json> app_deal_transition_requirements(std::string id, std::string to, shell::App& app);
Result<Deal> move_deal(std::string id, std::string stage, shell::App& app);
Result<Deal> update_deal(std::string id, Json patch, shell::App& app);
Result<Json> app_close_deal(std::string id, Json body, shell::App& app);
Result<Json> app_deal_closings(std::string id, shell::App& app);
// Success has two forms: a deal, or none. Callers must test the Result first and the optional
// inside it second.
Result<std::optional<Deal>> pull_next_deal(std::string queue, std::optional<std::string> role,
                                           shell::App& app);
Result<Json> set_deal_role(std::string deal_id, std::string role, std::vector<std::string> user_ids,
                           shell::App& app);
// As with pull_next_deal, none is a successful answer and not an error.
Result<std::optional<Json>> get_deal_outcome(std::string id, shell::App& app);
Result<std::vector<DealSchedule>> list_deal_schedules(std::string id, shell::App& app);
Result<std::vector<servicing::DealPayment>> list_deal_payments(std::string id, shell::App& app);
Result<std::string> run_deal_research(std::string id, shell::App& app);
Result<DealAiRegeneration> regenerate_deal_ai(std::string id, shell::App& app);
// This and the next two return the same list types as the read_ functions in analyses.hpp.
Result<std::vector<records::DealCreditReportFile>> deal_credit_report_analysis(std::string id,
                                                                               shell::App& app);
Result<std::vector<records::DealTaxReturnFile>> deal_tax_return_analysis(std::string id, shell::App& app);
Result<std::vector<records::DealBankStatementFile>> deal_bank_statement_analysis(std::string id,
                                                                                 shell::App& app);
Result<records::DealProcessing> deal_processing(std::string id, shell::App& app);
Result<DealDocumentUpload> upload_deal_documents(std::string id, std::vector<records::PickedFile> picked,
                                                 std::string document_type, shell::App& app);
Result<Offer> accept_offer(std::string id, std::optional<std::string> notes, shell::App& app);
Result<Offer> decline_offer(std::string id, std::optional<std::string> reason, shell::App& app);
Result<Offer> withdraw_offer(std::string id, std::optional<std::string> reason, shell::App& app);
Result<Offer> update_offer_relationships(std::string id, std::optional<std::string> deal_id, shell::App& app);
// Takes the App first, unlike the other commands here, so mind the argument order when calling it
// directly.
Result<Json> app_transition_definition_offer(shell::App& app, std::string key, std::string row_id,
                                             std::string action);
// An optional flag, so "not given" stays distinct from an explicit false.
Result<std::vector<Lender>> list_lenders(std::optional<bool> include_inactive, shell::App& app);

// The route of one deal row, `v1/definitions/deals/rows/{id}` and a fixed suffix; a blank id is refused
// when the route is sent.
inline Route deal_row_route(std::string_view id, std::string_view suffix) {
  // The suffix is appended as it stands and must bring its own slash: id "d1" with "/schedules"
  // gives v1/definitions/deals/rows/d1/schedules, and an empty suffix gives the row itself. Only
  // one value is supplied, so the suffix must hold no placeholder. The deal desk calls a function
  // of the same name with the suffix first and the id second; do not mix up the two.
  return make_route(std::string("v1/definitions/deals/rows/{}") + std::string(suffix), {route_id("deal", id)});
}

}  // namespace vantrel::features::deals
