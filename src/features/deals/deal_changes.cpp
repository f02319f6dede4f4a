/*
 * Changes a deal's status, stage, fields, roles or closing, and hands out the next deal of a
 * queue. Most of the changes follow one path: check the id and arguments, send the write, then
 * fetch the deal again so the caller sees what the server now holds. Stage moves, edits and queue
 * pulls also need the deals definition, which maps stages to statuses and fields to cells. The two
 * plain reads return the answer's data as it came.
 */
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "api/relay.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "features/deals/command_groups.hpp"
#include "features/deals/deal_links.hpp"
#include "features/deals/deal_row.hpp"
#include "features/deals/deal_view.hpp"
#include "features/definitions/definitions.hpp"
#include "records/engine.hpp"
#include "shell/app.hpp"

namespace vantrel::features::deals {

using api::Method;
using shell::App;

namespace {

// A copy of `member` of an answer's `data` object, else null.
Json data_member(const Json& answer, std::string_view member) {
  if (!answer.is_object()) return nullptr;
  const auto data = answer.find("data");
  if (data == answer.end() || !data->is_object()) return nullptr;
  const auto it = data->find(member);
  return it == data->end() ? Json(nullptr) : *it;
}

// The answer's `data` when it has one, else `otherwise`.
Json data_or(const Json& answer, Json otherwise) {
  // A data member that is present but null is returned as null; the fallback serves only when
  // there is no such member.
  if (answer.is_object())
    if (const auto data = answer.find("data"); data != answer.end()) return *data;
  return otherwise;
}

Result<Deal> app_transition_deal(std::string id, std::string status, std::optional<std::string> reason,
                                 std::optional<Json> cells, App& app) {
  // Null cells are accepted and mean the same as none. An empty object passes too, but is not
  // sent.
  if (cells && !cells->is_null() && !cells->is_object()) return fail("Those extra fields were not a set of cells.");
  if (auto ok = check_deal_id(id); !ok) return std::unexpected(ok.error());
  // The reason is part of every request, as an empty string when none was given.
  Json body = Json::object({{"status", std::move(status)}, {"reason", reason.value_or("")}});
  if (cells && cells->is_object() && !cells->empty()) body["cells"] = std::move(*cells);
  auto sent = api::relay(app, Method::post, deal_row_route(id, "/transition"), std::move(body));
  if (!sent) return std::unexpected(std::move(sent.error()));
  // The deal is read back because a transition can come with cell changes. An error from this read
  // does not mean that the transition failed.
  return fetch_deal_record(app, id);
}

Result<Json> app_deal_transition_requirements(std::string id, std::string to, App& app) {
  auto answer = api::relay(app, Method::get, deal_row_route(id, "/transition/requirements").query("to", to));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return data_or(*answer, nullptr);
}

// The status a deal gets when moved into a stage: the smallest position among the stage's statuses,
// the one listed first on a tie.
const records::DefinitionStatus* status_for_stage(const records::BoardDefinition& definition,
                                                  const std::string& stage) {
  // The comparison is strict, so a later equal position does not win: with positions 30, 10 and 10
  // the second status is chosen. The pointer refers into the definition, which must outlive its
  // use.
  const records::DefinitionStatus* chosen = nullptr;
  for (const auto& status : definition.statuses)
    if (text::stage_form(status.groupLabel) == stage && (!chosen || status.position < chosen->position))
      chosen = &status;
  return chosen;
}

Result<Deal> move_deal(std::string id, std::string stage, App& app) {
  if (auto ok = check_deal_id(id); !ok) return std::unexpected(ok.error());
  auto definition = fetch_deals_definition(app);
  if (!definition) return std::unexpected(std::move(definition.error()));
  // The stage goes through the same stage_form as the group labels, so both sides are compared in
  // one form.
  const auto wanted = text::stage_form(stage);
  const auto* status = status_for_stage(*definition, wanted);
  if (!status)
    return fail(fmt::format("This workspace's Deals page has no status in the {} stage, so there is nowhere to move "
                            "the deal to. Add one on the Deals page, then try again.",
                            wanted));
  auto sent = definitions::transition_row(app, "deals", id, status->value, wanted, "");
  if (!sent) return std::unexpected(std::move(sent.error()));
  return fetch_deal_record(app, id);
}

// The whole edit is checked before the first write, so a field that cannot be stored changes nothing.
Result<Deal> update_deal(std::string id, Json patch, App& app) {
  if (!patch.is_object()) return fail("That edit was not a set of fields.");
  if (auto ok = check_deal_id(id); !ok) return std::unexpected(ok.error());
  auto definition = fetch_deals_definition(app);
  if (!definition) return std::unexpected(std::move(definition.error()));
  std::optional<std::string> status;
  // Status is taken out of the patch because it travels as a transition and the rest as cells. A
  // patch with status "won" and an amount becomes a transition to "won", then a cell write holding
  // only the amount. A status that is not a string becomes an empty one.
  if (const auto it = patch.find("status"); it != patch.end()) {
    status = it->is_string() ? it->get<std::string>() : std::string();
    patch.erase(it);
  }
  std::optional<Json> cells;
  // With nothing left after the status is removed, cells stays unset and the second write is
  // skipped.
  if (!patch.empty()) {
    auto made = deal_edit_cells(*definition, patch);
    if (!made) return std::unexpected(std::move(made.error()));
    cells = std::move(*made);
  }
  if (status) {
    // The transition goes first, and if it is refused the cells are not written. The two are
    // separate requests, so a later failure of the cell write does not undo the status.
    auto sent = definitions::transition_row(app, "deals", id, std::move(*status), "", "");
    if (!sent) return std::unexpected(std::move(sent.error()));
  }
  if (cells) {
    auto written = definitions::send_page_request(
        app, definitions::page_row_update_request(records::PageRef{records::PageRef::Kind::Definition, "deals"},
                                                  id, std::move(*cells)));
    if (!written) return std::unexpected(std::move(written.error()));
  }
  // An empty patch reaches this point without any write and simply returns the current deal.
  return fetch_deal_record(app, id);
}

Result<Json> app_close_deal(std::string id, Json body, App& app) {
  if (!body.is_object()) return fail("The close was not sent as a set of fields.");
  if (auto ok = check_deal_id(id); !ok) return std::unexpected(ok.error());
  auto answer = api::relay(app, Method::post, deal_row_route(id, "/close"), std::move(body));
  if (!answer) return std::unexpected(std::move(answer.error()));
  // The close answer supplies the closing and the task, while the deal is fetched afterwards so
  // that it shows its state once closed.
  auto deal = fetch_deal_record(app, id);
  if (!deal) return std::unexpected(std::move(deal.error()));
  // A JSON map: members, and the deal's own, come out in key order.
  return Json::object({{"closing", data_member(*answer, "closing")},
                       {"deal", records::to_value(*deal)},
                       {"task", data_member(*answer, "task")}});
}

Result<Json> app_deal_closings(std::string id, App& app) {
  auto answer = api::relay(app, Method::get, deal_row_route(id, "/closings"));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return data_or(*answer, Json::array());
}

// The role is checked before anything is sent; a 404 from the pull means the queue is empty.
Result<std::optional<Deal>> pull_next_deal(std::string queue, std::optional<std::string> role, App& app) {
  const std::string word = role.value_or("opener");
  if (word != "opener" && word != "closer") return fail("that is not a deal role this app assigns");
  auto queue_route = route("v1/definitions/deals/queues/{}/pull", route_id("queue", queue));
  // Building the text now brings out a queue name that cannot form a route before any request is
  // made.
  if (auto refused = queue_route.text(); !refused) return std::unexpected(std::move(refused.error()));
  // The definition is needed to shape the pulled row. Fetching it first means that a failed read
  // stops here, before the queue has given up a deal.
  auto definition = fetch_deals_definition(app);
  if (!definition) return std::unexpected(std::move(definition.error()));
  // send_to_app is used because its error carries the status, which the next line needs to tell an
  // empty queue from a real failure.
  auto answer = api::send_to_app<Json>(app, Method::post, queue_route, Json::object({{"role", word}}));
  if (!answer && answer.error().status == 404) return std::optional<Deal>();
  if (!answer) return fail(std::move(answer.error().message));
  auto row = row_from_answer(*answer, "The deals page answered a shape this app does not know: ");
  if (!row) return std::unexpected(std::move(row.error()));
  return std::optional<Deal>(deal_from_row(*definition, *row));
}

Result<Json> set_deal_role(std::string deal_id, std::string role, std::vector<std::string> user_ids, App& app) {
  // Role and user ids are settled into a single assignee value first, so a combination that is
  // refused sends nothing.
  auto assignee = deal_role_assignee(role, user_ids);
  if (!assignee) return std::unexpected(std::move(assignee.error()));
  auto sent = api::relay(app, Method::put,
                         route("v1/definitions/deals/rows/{}/assignee/{}", route_id("deal", deal_id),
                               route_key("role", role)),
                         Json::object({{"assignee", std::move(*assignee)}}));
  if (!sent) return std::unexpected(std::move(sent.error()));
  return Json(nullptr);
}

}  // namespace

// The names follow each handler's parameter order and are the interface's spelling, so `deal_id`
// and `user_ids` arrive as "dealId" and "userIds".
void register_deal_change_commands(shell::CommandTable& t) {
  t.async("app_transition_deal", app_transition_deal, {"id", "status", "reason", "cells", "app"});
  t.async("app_deal_transition_requirements", app_deal_transition_requirements, {"id", "to", "app"});
  t.async("move_deal", move_deal, {"id", "stage", "app"});
  t.async("update_deal", update_deal, {"id", "patch", "app"});
  t.async("app_close_deal", app_close_deal, {"id", "body", "app"});
  t.async("app_deal_closings", app_deal_closings, {"id", "app"});
  t.async("pull_next_deal", pull_next_deal, {"queue", "role", "app"});
  t.async("set_deal_role", set_deal_role, {"dealId", "role", "userIds", "app"});
}

}  // namespace vantrel::features::deals
