#include "features/account/group_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>

#include "api/relay.hpp"

namespace vantrel::features::account {

namespace {

// A count as the merge adds it: a fraction, or a number beyond the signed 64-bit range, counts as 0.
int64_t count_of(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<uint64_t>();
    return n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0 : static_cast<int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return 0;
}

Result<Json> remove_batch(shell::App& app, const Route& route, std::span<const std::string> ids) {
  Json body = {{"ids", Json(std::vector<std::string>(ids.begin(), ids.end()))}};
  return api::relay(app, api::Method::post, route, body);
}

}  // namespace

void merge_batch_answers(Json& merged, Json batch) {
  if (merged.is_null()) {
    merged = std::move(batch);
    return;
  }
  if (!merged.is_object() || !batch.is_object()) return;
  auto into = merged.find("data");
  auto from = batch.find("data");
  if (into == merged.end() || from == batch.end() || !into->is_object() || !from->is_object()) return;
  for (auto& [key, value] : from->items()) {
    auto target = into->find(key);
    if (target == into->end()) continue;
    if (target->is_array() && value.is_array()) {
      for (auto& item : value) target->push_back(std::move(item));
    } else if (target->is_number() && value.is_number()) {
      // Added through unsigned arithmetic so an overflowing sum wraps instead of being undefined.
      *target = static_cast<int64_t>(static_cast<uint64_t>(count_of(*target)) +
                                     static_cast<uint64_t>(count_of(value)));
    }
  }
}

Result<Json> app_remove_definition_group_rows(shell::App& app, std::string key, std::string group_id,
                                              std::vector<std::string> ids) {
  const Route route = vantrel::route("v1/definitions/{}/groups/{}/rows/remove", route_key("definition", key),
                                     route_id("group", group_id));
  if (ids.empty()) return remove_batch(app, route, ids);

  Json merged;
  std::size_t sent = 0;
  for (std::size_t start = 0; start < ids.size(); start += kGroupRowBatch) {
    const std::size_t length = std::min(kGroupRowBatch, ids.size() - start);
    auto answer = remove_batch(app, route, std::span<const std::string>(ids).subspan(start, length));
    if (!answer) {
      if (sent == 0) return answer;
      return fail(fmt::format("{} of {} rows were saved before the rest stopped — {}", sent * kGroupRowBatch,
                              ids.size(), answer.error().message));
    }
    merge_batch_answers(merged, std::move(*answer));
    ++sent;
  }
  return merged;
}

}  // namespace vantrel::features::account
