/*
 * Translates a retarget request into the platform's terms and its answer into a flat summary. On
 * the way out, an unknown audience word is an error, while an unusable pacing setting is silently
 * dropped. On the way back, retarget_view builds on dispatch_summary, which keeps every count at 0
 * or above. The functions hold no state and send nothing themselves.
 */
#include "features/blasts/retarget.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/json/values.hpp"
#include "features/blasts/campaigns.hpp"

namespace vantrel::features::blasts {

Result<std::vector<std::string>> parse_retarget_audience(std::string_view target) {
  if (target == "failed") return std::vector<std::string>{"failed"};
  // The word and the outcome differ here: "limited" selects the recipients whose outcome is
  // "skipped".
  if (target == "limited") return std::vector<std::string>{"skipped"};
  if (target == "non_responders") return std::vector<std::string>{"sent", "delivered"};
  return fail(fmt::format("Unknown retarget audience \"{}\".", target));
}

std::optional<Json> blast_pacing_body(const Json& options) {
  if (!options.is_object()) return std::nullopt;
  const auto pacing_it = options.find("pacing");
  if (pacing_it == options.end() || !pacing_it->is_object()) return std::nullopt;
  const Json& pacing = *pacing_it;
  Json body = Json::object();
  // Only a JSON integer of at least 1 counts: 30.0, 30.5, 0 and texts do not.
  if (const auto spread = pacing.find("spread_minutes"); spread != pacing.end()) {
    // is_number_integer also holds for unsigned values, so they are excluded here and handled
    // below. A 30 parsed from JSON text is unsigned and takes the second branch; a -5 comes here
    // and fails the test.
    if (spread->is_number_integer() && !spread->is_number_unsigned() && spread->get<int64_t>() >= 1) {
      body["spreadMinutes"] = spread->get<int64_t>();
    } else if (spread->is_number_unsigned() && spread->get<uint64_t>() >= 1 &&
               spread->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      // The upper bound keeps this cast from wrapping: 9223372036854775808 is dropped instead of
      // going out as a negative number.
      body["spreadMinutes"] = static_cast<int64_t>(spread->get<uint64_t>());
    }
  }
  const auto enabled = pacing.find("active_hours_enabled");
  // The type is tested before the value is read, so a text such as "true" does not switch the
  // hours on.
  if (enabled != pacing.end() && enabled->is_boolean() && enabled->get<bool>()) {
    auto start = json::trimmed_nonblank_str(pacing, "active_hours_start");
    auto end = json::trimmed_nonblank_str(pacing, "active_hours_end");
    // A time zone is never sent without a start and an end.
    if (start && end) {
      body["activeHoursStart"] = std::move(*start);
      body["activeHoursEnd"] = std::move(*end);
      if (auto zone = json::trimmed_nonblank_str(pacing, "active_hours_timezone")) body["activeHoursTimezone"] = std::move(*zone);
    }
  }
  // With no setting left the result is none, so the caller omits `pacing` altogether instead of
  // sending {}.
  if (body.empty()) return std::nullopt;
  return body;
}

int64_t count_of(const records::CountMap& counts, std::string_view key) {
  const auto it = counts.find(std::string(key));
  // A negative count reads as 0: -2 gives 0, 5 stays 5.
  return it == counts.end() ? 0 : std::max<int64_t>(it->second, 0);
}

// `audience` and `created` have fields of their own and are clamped here; the other four counts
// come from the `states` map.
BlastDispatchSummary dispatch_summary(const records::AppBlastDispatch& dispatch) {
  return BlastDispatchSummary{dispatch.blastId,
                              dispatch.status,
                              dispatch.medium,
                              std::max<int64_t>(dispatch.audience, 0),
                              std::max<int64_t>(dispatch.created, 0),
                              count_of(dispatch.states, "queued"),
                              count_of(dispatch.states, "sent"),
                              count_of(dispatch.states, "failed"),
                              count_of(dispatch.states, "skipped")};
}

RetargetSendSummary retarget_view(const records::AppBlastRetarget& answer) {
  return RetargetSendSummary{campaign_key(answer.blast), answer.blast.id,
                             answer.blast.name, dispatch_summary(answer.dispatch), answer.pacingApplied};
}

}  // namespace vantrel::features::blasts

VANTREL_RECORD_INSTANTIATE(vantrel::features::blasts::BlastDispatchSummary)
VANTREL_RECORD_INSTANTIATE(vantrel::features::blasts::RetargetSendSummary)
