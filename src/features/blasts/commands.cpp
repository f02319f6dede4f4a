/*
 * Turns the interface's calls into platform requests that create a blast with its audience,
 * dispatch it, cancel it or preview a retarget, and registers them together with the campaign,
 * draft and retarget commands of the other headers. Most bodies follow one path: check the
 * arguments, build a JSON body, send it, and shape the answer into a small record. The id returned
 * by the hand-over is the one that dispatch and cancel work on. Nothing is kept between calls, so
 * each command depends only on its arguments and the platform's answer.
 */
#include "features/blasts/commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "api/relay.hpp"
#include "core/money.hpp"
#include "core/text.hpp"
#include "features/blasts/audience.hpp"
#include "features/blasts/campaigns.hpp"
#include "features/blasts/drafts.hpp"
#include "features/blasts/records.hpp"
#include "features/blasts/retarget.hpp"
#include "features/blasts/retarget_send.hpp"
#include "features/deals/deals.hpp"
#include "records/engine.hpp"

namespace vantrel::features::blasts {
namespace {

using api::Method;
using records::NewBlastRecipient;
using shell::App;

// The platform takes an audience in requests of at most this many recipients.
constexpr std::size_t kAudienceBatch = 500;
constexpr int64_t kRetargetSampleLimit = 5;

// What the interface learns of a cancelled blast; the id and the status come from the platform's
// answer and not from the request.
struct CancelledBlast {
  int64_t blastId = 0;
  std::string status;
  std::optional<std::string> cancelledAt;
};
VANTREL_RECORD(CancelledBlast, "CancelledBlast", field("blastId", &R::blastId), field("status", &R::status),
               field("cancelledAt", &R::cancelledAt))

void put_trimmed(Json& body, const char* key, const std::optional<std::string>& value) {
  // A blank or absent value leaves the key out of the body altogether, so the platform gets
  // neither "" nor null: "  " adds nothing, and " Spring " is sent as "Spring".
  if (auto trimmed = text::trimmed_or_none(value)) body[key] = std::move(*trimmed);
}

// The span only looks into the caller's vector, so a batch is turned into JSON without first
// copying its recipients.
Json audience_body(std::span<const NewBlastRecipient> batch) {
  Json recipients = Json::array();
  for (const auto& recipient : batch) recipients.push_back(records::to_value(recipient));
  return Json{{"recipients", std::move(recipients)}};
}

// The draft first, then its audience in batches, each sent only after the one before it answered,
// so a failure stops the hand-over with every earlier batch attached and none sent twice. The body
// of a batch is written just before its request: a large audience is never held serialised whole.
Result<records::AudienceHandOff> hand_audience_to_outreach(
    std::string kind, std::string name, std::optional<std::string> subject, std::string body,
    std::optional<std::string> bodyFormat, std::optional<std::string> goal,
    std::optional<std::string> sendFrom, std::vector<NewBlastRecipient> recipients,
    std::optional<Json> audienceFilter, App& app) {
  // Checked before the first request, so an empty audience leaves no draft behind.
  if (recipients.empty()) return fail("Resolve the audience first — there is nobody to hand over.");
  Json draft_body = {{"kind", std::move(kind)},
                     {"name", std::move(name)},
                     {"body", std::move(body)},
                     {"bodyFormat", bodyFormat.value_or("text")}};
  put_trimmed(draft_body, "goal", goal);
  put_trimmed(draft_body, "subject", subject);
  put_trimmed(draft_body, "sendFrom", sendFrom);
  // The filter is attached as it came; it does not choose the recipients, who are sent separately
  // below.
  if (audienceFilter) draft_body["audienceFilter"] = std::move(*audienceFilter);
  auto draft =
      api::read_data<records::AppBlast>(app, Method::post, route("v1/blasts"), std::move(draft_body));
  // No audience has been sent yet, so the platform's error can go back unchanged.
  if (!draft) return std::unexpected(std::move(draft.error()));

  // Kind and name are taken from the created draft, because the arguments were moved into the
  // request body.
  records::AudienceHandOff handed{
      draft->id, std::move(draft->kind), std::move(draft->name), static_cast<int64_t>(recipients.size()), 0,
      {}};
  const std::span<const NewBlastRecipient> all(recipients);
  // With 1,200 recipients, start takes the values 0, 500 and 1000, giving batches of 500, 500 and
  // 200.
  for (std::size_t start = 0; start < all.size(); start += kAudienceBatch) {
    const auto batch = all.subspan(start, std::min(kAudienceBatch, all.size() - start));
    auto result = api::read_data<records::AppAudienceResult>(
        app, Method::post, route("v1/blasts/{}/audience", handed.blastId), audience_body(batch));
    // By now the draft exists, so the message names its number for the user to find it. The
    // figures gathered from earlier batches are not part of the error.
    if (!result)
      return fail(fmt::format("Draft #{} was created, but {}", handed.blastId, result.error().message));
    // Counts the recipients that changed the audience, not all that were accepted. The sum
    // saturates, so huge answers cannot overflow it.
    handed.added = saturating_add(handed.added, result->changed);
    // A refused recipient does not stop the loop; it is reported and the next batch still goes
    // out.
    for (auto& refusal : records::refused_recipients(*result)) handed.refused.push_back(std::move(refusal));
  }
  return handed;
}

Result<BlastDispatchSummary> dispatch_blast(int64_t id, std::optional<std::string> medium,
                                            std::optional<uint32_t> limit,
                                            std::optional<std::string> scheduleAt, std::optional<Json> pacing,
                                            App& app) {
  // Both members are sent each time: a missing medium goes out as "sms" and a missing limit as 0.
  Json body = {{"medium", medium.value_or("sms")}, {"limit", limit.value_or(0)}};
  if (scheduleAt) body["scheduleAt"] = std::move(*scheduleAt);
  if (pacing) {
    // The helper expects an object with a `pacing` member, hence the wrapping. When it returns
    // nothing, the body is sent without pacing and the dispatch still goes ahead.
    if (auto paced = blast_pacing_body(Json{{"pacing", std::move(*pacing)}}))
      body["pacing"] = std::move(*paced);
  }
  auto dispatched = api::read_data<records::AppBlastDispatch>(
      app, Method::post, route("v1/blasts/{}/dispatch", id), std::move(body));
  if (!dispatched) return std::unexpected(std::move(dispatched.error()));
  return dispatch_summary(*dispatched);
}

Result<CancelledBlast> cancel_blast(int64_t id, std::optional<std::string> reason, App& app) {
  // Without a reason the member is still sent, as an empty text.
  auto blast = api::read_data<records::AppBlast>(app, Method::post, route("v1/blasts/{}/cancel", id),
                                                 Json{{"reason", reason.value_or("")}});
  if (!blast) return std::unexpected(std::move(blast.error()));
  return CancelledBlast{blast->id, std::move(blast->status), deals::non_blank(std::move(blast->cancelledAt))};
}

// Only the number the audience word reaches is shown before sending; the sample stays unread.
Result<records::BlastRetargetPreview> preview_blast_retarget(int64_t id, std::string target,
                                                             std::optional<std::string>, App& app) {
  // The parsed value is dropped: parsing only rejects an unknown word before a request is made.
  // The word itself is what goes to the platform.
  if (auto audience = parse_retarget_audience(target); !audience)
    return std::unexpected(std::move(audience.error()));
  auto preview = api::read_data<records::AppRetargetPreview>(
      app, Method::post, route("v1/sms-blasts/{}/retarget-preview", id),
      Json{{"sampleLimit", kRetargetSampleLimit}, {"target", target}});
  if (!preview) return std::unexpected(std::move(preview.error()));
  records::BlastRetargetPreview summary;
  // Can be moved now, because the request body above was given its own copy.
  summary.target = std::move(target);
  summary.eligibleCount = preview->matched;
  return summary;
}

// Pass-throughs: the interface's value goes out as the body whatever it is, null included, and the
// platform's answer comes back whole.
api::PassedOn app_definition_audience(App& app, std::string key, std::string mode, Json query) {
  // The key and the mode become parts of the path, so each goes through its own route helper
  // first, while the query travels as the body.
  return api::relay(app, Method::post,
                    route("v1/definitions/{}/audience/{}", route_key("definition", key),
                          route_text(mode, "That audience mode is empty.")),
                    std::move(query));
}

api::PassedOn app_bulk_definition_rows(App& app, std::string key, Json body) {
  return api::relay(app, Method::post, route("v1/definitions/{}/rows/bulk", route_key("definition", key)),
                    std::move(body));
}

}  // namespace

// Each entry ties a command name to its function and lists the argument names. The names stand in
// the order of the function's parameters, `app` included, so reordering a signature means
// reordering its list here.
void register_commands(shell::CommandTable& t) {
  t.async("list_campaigns", list_campaigns, {"app"});
  t.async("campaign_counts", campaign_counts, {"app"});
  t.async("campaign_report", campaign_report, {"channel", "id", "limit", "app"});
  t.async("app_list_message_drafts", app_list_message_drafts, {"app", "status", "channel"});
  t.async("list_sms_drafts", list_sms_drafts, {"status", "app"});
  t.async("update_sms_draft", update_sms_draft, {"id", "message", "fromNumber", "app"});
  t.async("approve_sms_draft", approve_sms_draft, {"id", "app"});
  t.async("cancel_sms_draft", cancel_sms_draft, {"id", "app"});
  t.async("send_blast_retarget", send_blast_retarget, {"id", "target", "messageBody", "options", "app"});
  t.async("hand_audience_to_outreach", hand_audience_to_outreach,
          {"kind", "name", "subject", "body", "bodyFormat", "goal", "sendFrom", "recipients",
           "audienceFilter", "app"});
  t.async("dispatch_blast", dispatch_blast, {"id", "medium", "limit", "scheduleAt", "pacing", "app"});
  t.async("cancel_blast", cancel_blast, {"id", "reason", "app"});
  // The function leaves its third parameter unnamed and unused, but "messageBody" must keep its
  // place so that the names still line up with the parameters.
  t.async("preview_blast_retarget", preview_blast_retarget, {"id", "target", "messageBody", "app"});
  t.async("app_definition_audience", app_definition_audience, {"app", "key", "mode", "query"});
  t.async("app_bulk_definition_rows", app_bulk_definition_rows, {"app", "key", "body"});
}

}  // namespace vantrel::features::blasts
