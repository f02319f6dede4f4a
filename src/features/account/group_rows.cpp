/*
 * Takes rows out of a group by posting their ids in slices, one after another, folding the answers
 * into one report and stopping at the first slice that fails.
 */
#include "features/account/group_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <span>

#include "api/relay.hpp"
#include "features/definitions/definitions.hpp"

namespace vantrel::features::account {

namespace {

Result<Json> remove_batch(shell::App& app, const Route& route, std::span<const std::string> ids) {
  Json body = {{"ids", Json(std::vector<std::string>(ids.begin(), ids.end()))}};
  return api::relay(app, api::Method::post, route, body);
}

}  // namespace

Result<Json> app_remove_definition_group_rows(shell::App& app, std::string key, std::string group_id,
                                              std::vector<std::string> ids) {
  const Route route = vantrel::route("v1/definitions/{}/groups/{}/rows/remove", route_key("definition", key),
                                     route_id("group", group_id));
  // The loop below would send nothing for an empty list and return null, so one empty request lets
  // the platform answer instead.
  if (ids.empty()) return remove_batch(app, route, ids);

  Json merged;
  std::size_t sent = 0;
  for (std::size_t start = 0; start < ids.size(); start += kGroupRowBatch) {
    const std::size_t length = std::min(kGroupRowBatch, ids.size() - start);
    auto answer = remove_batch(app, route, std::span<const std::string>(ids).subspan(start, length));
    if (!answer) {
      if (sent == 0) return answer;
      // Only the last slice can be short, so each slice sent before a failure was full: with 250
      // ids and the third slice failing, the text says 200 of 250.
      return fail(fmt::format("{} of {} rows were saved before the rest stopped — {}", sent * kGroupRowBatch,
                              ids.size(), answer.error().message));
    }
    definitions::merge_batch_answers(merged, std::move(*answer));
    ++sent;
  }
  return merged;
}

}  // namespace vantrel::features::account
