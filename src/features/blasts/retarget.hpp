#pragma once

// What the blast commands share with the retarget send of the messaging settings: the audience words
// of a retarget, the pacing body the platform expects, and the summaries of a dispatch and of a
// retarget send as the interface shows them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "features/blasts/audience.hpp"
#include "records/engine.hpp"
#include "records/envelopes.hpp"

namespace vantrel::features::blasts {

// The delivery outcomes an audience word selects: "failed", "limited" or "non_responders" (exact);
// any other word gives "Unknown retarget audience "{word}".".
Result<std::vector<std::string>> parse_retarget_audience(std::string_view target);

// The platform's camelCase pacing from the `pacing` object of the dispatch options; none when it
// yields no setting. Never fails.
std::optional<Json> blast_pacing_body(const Json& options);

// A count of the map, 0 when absent or not above 0.
int64_t count_of(const records::CountMap& counts, std::string_view key);

struct BlastDispatchSummary {
  int64_t blastId = 0;
  std::string status;
  std::string medium;
  int64_t audience = 0;
  int64_t created = 0;
  int64_t queued = 0;
  int64_t sent = 0;
  int64_t failed = 0;
  int64_t skipped = 0;
};
VANTREL_RECORD(BlastDispatchSummary, "BlastDispatchSummary", field("blastId", &R::blastId),
               field("status", &R::status), field("medium", &R::medium), field("audience", &R::audience),
               field("created", &R::created), field("queued", &R::queued), field("sent", &R::sent),
               field("failed", &R::failed), field("skipped", &R::skipped))

struct RetargetSendSummary {
  std::string campaignId;
  int64_t blastId = 0;
  std::string name;
  BlastDispatchSummary send;
  bool pacingApplied = false;
};
VANTREL_RECORD(RetargetSendSummary, "RetargetSendSummary", field("campaignId", &R::campaignId),
               field("blastId", &R::blastId), field("name", &R::name), field("send", &R::send),
               field("pacingApplied", &R::pacingApplied))

BlastDispatchSummary dispatch_summary(const records::AppBlastDispatch& dispatch);
RetargetSendSummary retarget_view(const records::AppBlastRetarget& answer);

}  // namespace vantrel::features::blasts

VANTREL_RECORD_EXTERN(vantrel::features::blasts::BlastDispatchSummary)
VANTREL_RECORD_EXTERN(vantrel::features::blasts::RetargetSendSummary)
