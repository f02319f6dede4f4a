/*
 * Reads and triggers the AI work on a deal through the workspace's relay: research runs, rewritten
 * insights, three document analyses and the processing state. Each handler builds a deal row
 * route, sends one request and turns the JSON into a record or a short text. The analyses share
 * one template that differs by element type, while the two POST handlers pick members by hand and
 * tolerate missing ones.
 */
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "api/relay.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "features/deals/analyses.hpp"
#include "features/deals/command_groups.hpp"
#include "features/deals/deal_records.hpp"
#include "features/deals/processing.hpp"
#include "records/engine.hpp"
#include "shell/app.hpp"

namespace vantrel::features::deals {

using api::Method;
using shell::App;

namespace {

// The three analyses differ only in route, noun and element record.
template <class File>
Result<std::vector<File>> deal_analysis(App& app, std::string_view id, std::string_view suffix,
                                        std::string_view noun) {
  auto payload = api::relay_data(app, Method::get, deal_row_route(id, suffix));
  if (!payload) return std::unexpected(std::move(payload.error()));
  auto files = records::from_value<std::vector<File>>(*payload);
  // One element that does not fit fails the whole list; the noun tells the user which analysis it
  // was.
  if (!files)
    return fail(
        fmt::format("The {} came back in a shape this app does not know: {}", noun, files.error().message));
  return files;
}

}  // namespace

// The run's name, or "" when the answer carries none.
Result<std::string> run_deal_research(std::string id, App& app) {
  // Here and in regenerate_deal_ai the id is trimmed and an empty object is posted, as the route
  // alone says what to run.
  auto payload = api::relay_data(app, Method::post, deal_row_route(text::trim_white_space(id), "/ai/research"),
                                 Json::object());
  if (!payload) return std::unexpected(std::move(payload.error()));
  if (payload->is_object())
    if (const auto name = payload->find("name"); name != payload->end() && name->is_string())
      return name->get<std::string>();
  return std::string();
}

Result<DealAiRegeneration> regenerate_deal_ai(std::string id, App& app) {
  auto payload = api::relay_data(app, Method::post, deal_row_route(text::trim_white_space(id), "/ai/insights"),
                                 Json::object());
  if (!payload) return std::unexpected(std::move(payload.error()));
  // Both defaults stand when the answer lacks these members or has them in another type, so an
  // accepted run is still reported as one.
  size_t count = 0;
  std::string model;
  if (payload->is_object()) {
    if (const auto insights = payload->find("insights"); insights != payload->end() && insights->is_array())
      count = insights->size();
    if (const auto m = payload->find("model"); m != payload->end() && m->is_string()) model = m->get<std::string>();
  }
  DealAiRegeneration out;
  out.status = "accepted";
  // Only a count of 1 takes the singular: 0 gives "0 insights" and 3 gives "3 insights".
  out.message = count == 1 ? fmt::format("AI read rewritten by {} — 1 insight.", model)
                           : fmt::format("AI read rewritten by {} — {} insights.", model, count);
  return out;
}

Result<std::vector<records::DealCreditReportFile>> deal_credit_report_analysis(std::string id, App& app) {
  return deal_analysis<records::DealCreditReportFile>(app, id, "/credit-reports", "credit reports");
}

Result<std::vector<records::DealTaxReturnFile>> deal_tax_return_analysis(std::string id, App& app) {
  return deal_analysis<records::DealTaxReturnFile>(app, id, "/tax-returns", "tax returns");
}

Result<std::vector<records::DealBankStatementFile>> deal_bank_statement_analysis(std::string id, App& app) {
  return deal_analysis<records::DealBankStatementFile>(app, id, "/bank-statements", "bank statements");
}

Result<records::DealProcessing> deal_processing(std::string id, App& app) {
  // This uses relay, not relay_data as above, because read_deal_processing is given the whole
  // answer.
  auto answer = api::relay(app, Method::get, deal_row_route(id, "/processing"));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return records::read_deal_processing(*answer);
}

}  // namespace vantrel::features::deals
