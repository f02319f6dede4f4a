/*
 * Builds the schedule and task records of a deal's detail view from the platform's looser data.
 * Blank texts and numbers outside their useful range are dropped to null, and a few fields get a
 * default so that the view has something to show. Amounts arrive as whole minor units and leave as
 * decimals. The record code for the detail types is also instantiated here.
 */
#include "features/deals/detail_records.hpp"

#include <cmath>

#include "core/json/integers.hpp"
#include "core/json/values.hpp"
#include "core/json/write.hpp"
#include "core/text.hpp"
#include "features/deals/row_cells.hpp"
#include "core/decimal.hpp"

VANTREL_RECORD_INSTANTIATE(vantrel::features::deals::DealStats)
VANTREL_RECORD_INSTANTIATE(vantrel::features::deals::DealTaxReturn)
VANTREL_RECORD_INSTANTIATE(vantrel::features::deals::DealCreditReport)
VANTREL_RECORD_INSTANTIATE(vantrel::features::deals::DealSchedule)
VANTREL_RECORD_INSTANTIATE(vantrel::features::deals::DealTask)
VANTREL_RECORD_INSTANTIATE(vantrel::features::deals::DealBankStatement)
VANTREL_RECORD_INSTANTIATE(vantrel::features::deals::DealDetail)

namespace vantrel::features::deals {

namespace {

using json::member;

// A string member holding something other than white space, taken untrimmed.
std::optional<std::string> non_blank_member(const Json& object, std::string_view name) {
  const auto* m = member(object, name);
  if (!m || !m->is_string()) return std::nullopt;
  return non_blank(m->get<std::string>());
}

std::optional<int64_t> integer_member(const Json& object, std::string_view name) {
  const auto* m = member(object, name);
  return m ? json::exact_i64(*m) : std::nullopt;
}

// Zero and negative amounts become null, so the view shows no value instead of 0. An amount of
// 125050 gives 1250.5.
std::optional<double> cents_member(const Json& object, std::string_view name) {
  const auto cents = integer_member(object, name);
  if (!cents || *cents <= 0) return std::nullopt;
  return static_cast<double>(*cents) / 100.0;
}

}  // namespace

DealSchedule deal_schedule_from_json(const Json& s) {
  DealSchedule out;
  // A numeric id is written out as text, so 42 becomes "42"; with any other type the id stays
  // empty.
  if (const auto* id = member(s, "id")) {
    if (id->is_number())
      out.id = json::write(*id);
    else if (id->is_string())
      out.id = id->get<std::string>();
  }
  // Needs the id set above: without a schedule number, id 42 gives "#42" and an empty id gives
  // "Schedule".
  if (auto number = non_blank_member(s, "scheduleNumber"))
    out.label = std::move(*number);
  else
    out.label = out.id.empty() ? "Schedule" : "#" + out.id;
  out.status = non_blank_member(s, "status").value_or("active");
  out.fundedAmount = cents_member(s, "fundedAmountMinor");
  out.totalPayback = cents_member(s, "totalPaybackMinor");
  out.paymentAmount = cents_member(s, "paymentAmountMinor");
  out.totalCollected = cents_member(s, "totalCollectedMinor");
  out.totalOutstanding = cents_member(s, "totalOutstandingMinor");
  // The same figure under two keys, null in both when nothing is outstanding.
  out.currentBalance = out.totalOutstanding;
  out.totalMissed = cents_member(s, "totalMissedMinor");
  out.paymentFrequency = non_blank_member(s, "paymentFrequency");
  // The rate is accepted as a decimal string only. Infinite, zero and negative results are left
  // out.
  if (const auto* rate = member(s, "collectionRate"); rate && rate->is_string()) {
    const auto value = text::parse_decimal(rate->get_ref<const std::string&>());
    if (value && std::isfinite(*value) && *value > 0) out.collectionRate = value;
  }
  // Returns the count only from `floor` upwards. The floor is 0 where zero is worth showing, as
  // for payments made, and 1 where zero means nothing to report, as for days delinquent.
  auto at_least = [&](std::string_view name, int64_t floor) -> std::optional<int64_t> {
    const auto v = integer_member(s, name);
    if (v && *v >= floor) return v;
    return std::nullopt;
  };
  out.paymentsMade = at_least("paymentsMade", 0);
  out.paymentsRemaining = at_least("paymentsRemaining", 0);
  out.totalPayments = at_least("totalPayments", 1);
  out.daysDelinquent = at_least("daysDelinquent", 1);
  out.consecutiveMissed = at_least("consecutiveMissed", 1);
  if (const auto* late = member(s, "isDelinquent"); late && late->is_boolean()) out.isDelinquent = late->get<bool>();
  out.startDate = non_blank_member(s, "startDate");
  out.expectedEndDate = non_blank_member(s, "expectedEndDate");
  out.nextPaymentDate = non_blank_member(s, "nextPaymentDate");
  out.updated = non_blank_member(s, "updatedAt");
  // A schedule never updated shows its creation time instead.
  if (!out.updated) out.updated = non_blank_member(s, "createdAt");
  return out;
}

// Takes the task by value so that its texts can be moved out; each is used once.
DealTask deal_task_from_crm(records::ServerTask task) {
  DealTask out;
  out.id = task.id ? std::to_string(*task.id) : std::string();
  if (auto title = non_blank(std::move(task.title)))
    out.title = std::move(*title);
  else
    out.title = out.id.empty() ? "Task" : "Task #" + out.id;
  out.description = non_blank(std::move(task.description));
  out.taskType = non_blank(std::move(task.task_type));
  out.status = non_blank(std::move(task.status)).value_or("pending");
  out.priority = non_blank(std::move(task.priority));
  // Passes a null pointer when the task has no tags, so the helper handles both cases.
  out.tags = json::string_list_from_value(task.tags ? &*task.tags : nullptr);
  out.createdByType = non_blank(std::move(task.created_by_type));
  out.dueAt = non_blank(std::move(task.due_at));
  out.completedAt = non_blank(std::move(task.completed_at));
  out.updated = non_blank(std::move(task.updated_at));
  if (!out.updated) out.updated = non_blank(std::move(task.created_at));
  return out;
}

}  // namespace vantrel::features::deals
