/*
 * Fetches the blast list, the counts by status and one blast's report, and reshapes each answer
 * into the records the interface shows. Each command makes a single GET, hands a failure back as
 * it came, and otherwise passes the answer to a view function. The views take their argument by
 * value and move strings out of it, so the order of their lines matters: whatever reads a string
 * must come before the line that moves it. Along the way negative totals become zero and blank
 * optional texts become absent.
 */
#include "features/blasts/campaigns.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "api/relay.hpp"
#include "core/text.hpp"
#include "features/blasts/retarget.hpp"
#include "features/deals/deals.hpp"
#include "records/engine.hpp"

namespace vantrel::features::blasts {
namespace {

using api::Method;
using deals::non_blank;
using records::AppBlast;
using shell::App;

// Counted in decoded UTF-8 characters and not in bytes: 140 two-byte letters take 280 bytes and
// are still shown uncut.
constexpr std::size_t kPreviewCharacters = 140;
constexpr uint32_t kCampaignListSize = 100;
// Used only when the interface names no limit; a limit it does name is sent as it is.
constexpr uint32_t kReportRecipients = 500;

struct CampaignItem {
  std::string id;
  std::string name;
  std::string channel;
  std::string when;
  // campaign_view fills one side only: kind "sms" with id 7 sets smsId to 7 and smsStatus, and
  // leaves the e-mail pair empty. Any other kind fills the e-mail pair instead.
  std::optional<int64_t> smsId;
  std::optional<int64_t> emailId;
  std::optional<std::string> smsStatus;
  std::optional<std::string> emailStatus;
  int64_t recipients = 0;
  int64_t responded = 0;
  int64_t optedOut = 0;
  int64_t failed = 0;
  std::optional<std::string> preview;
  std::optional<std::string> source;
  std::optional<std::string> from;
};
VANTREL_RECORD(CampaignItem, "CampaignItem", field("id", &R::id), field("name", &R::name),
               field("channel", &R::channel), field("when", &R::when), field("smsId", &R::smsId),
               field("emailId", &R::emailId), field("smsStatus", &R::smsStatus),
               field("emailStatus", &R::emailStatus), field("recipients", &R::recipients),
               field("responded", &R::responded), field("optedOut", &R::optedOut),
               field("failed", &R::failed), field("preview", &R::preview), field("source", &R::source),
               field("from", &R::from))

struct CampaignCounts {
  int64_t total = 0;
  records::CountMap statuses;
};
VANTREL_RECORD(CampaignCounts, "CampaignCounts", field("total", &R::total), field("statuses", &R::statuses))

struct CampaignStats {
  int64_t audience = 0;
  int64_t sent = 0;
  int64_t queued = 0;
  int64_t failed = 0;
  int64_t skipped = 0;
  int64_t replied = 0;
  int64_t optedOut = 0;
};
VANTREL_RECORD(CampaignStats, "CampaignStats", field("audience", &R::audience), field("sent", &R::sent),
               field("queued", &R::queued), field("failed", &R::failed), field("skipped", &R::skipped),
               field("replied", &R::replied), field("optedOut", &R::optedOut))

struct CampaignRecipient {
  std::string id;
  std::optional<std::string> name;
  std::string address;
  std::string status;
  std::optional<std::string> sentAt;
  std::optional<std::string> deliveredAt;
  std::optional<std::string> openedAt;
  std::optional<std::string> respondedAt;
  std::optional<std::string> optedOutAt;
  // Set only for a recipient whose state is "failed", from the time the platform settled it.
  std::optional<std::string> failedAt;
  std::optional<std::string> failureReason;
  std::optional<std::string> conversationId;
  std::optional<std::string> recordId;
  std::optional<std::string> recordKey;
};
VANTREL_RECORD(CampaignRecipient, "CampaignRecipient", field("id", &R::id), field("name", &R::name),
               field("address", &R::address), field("status", &R::status), field("sentAt", &R::sentAt),
               field("deliveredAt", &R::deliveredAt), field("openedAt", &R::openedAt),
               field("respondedAt", &R::respondedAt), field("optedOutAt", &R::optedOutAt),
               field("failedAt", &R::failedAt), field("failureReason", &R::failureReason),
               field("conversationId", &R::conversationId), field("recordId", &R::recordId),
               field("recordKey", &R::recordKey))

struct CampaignReport {
  std::string campaignId;
  int64_t blastId = 0;
  std::string channel;
  std::string name;
  std::string status;
  std::optional<std::string> subject;
  std::optional<std::string> message;
  std::string bodyFormat;
  std::optional<std::string> goal;
  std::optional<std::string> source;
  std::optional<std::string> provider;
  // Either the report's own list of senders or, when that is empty, the blast's single sender, so
  // it holds nothing when neither is known.
  std::vector<std::string> from;
  std::optional<std::string> createdAt;
  std::optional<std::string> scheduledAt;
  std::optional<std::string> sentAt;
  std::optional<std::string> completedAt;
  CampaignStats stats;
  std::vector<CampaignRecipient> recipients;
};
VANTREL_RECORD(CampaignReport, "CampaignReport", field("campaignId", &R::campaignId),
               field("blastId", &R::blastId), field("channel", &R::channel), field("name", &R::name),
               field("status", &R::status), field("subject", &R::subject), field("message", &R::message),
               field("bodyFormat", &R::bodyFormat), field("goal", &R::goal), field("source", &R::source),
               field("provider", &R::provider), field("from", &R::from), field("createdAt", &R::createdAt),
               field("scheduledAt", &R::scheduledAt), field("sentAt", &R::sentAt),
               field("completedAt", &R::completedAt), field("stats", &R::stats),
               field("recipients", &R::recipients))

// Byte for byte: "SMS" or " sms" is an e-mail campaign as far as the interface is concerned.
bool is_sms(const AppBlast& blast) {
  return blast.kind == "sms";
}

std::optional<std::string> retarget_source(const AppBlast& blast) {
  // Only the presence of the id counts; the interface gets a fixed word and not the id of the
  // blast that was retargeted.
  if (!blast.retargetOfBlastId) return std::nullopt;
  return "retarget";
}

int64_t at_least_zero(int64_t count) {
  // The type is spelled out because the literal 0 is an int, and std::max could not deduce one
  // common type from it and an int64_t.
  return std::max<int64_t>(count, 0);
}

// The text cut after `limit` characters, "…" added when anything was cut.
std::string shortened(std::string_view text, std::size_t limit) {
  // A byte offset that moves on by one whole character per round, so the cut never falls inside a
  // multi-byte sequence.
  std::size_t pos = 0;
  for (std::size_t n = 0; n < limit && pos < text.size(); ++n) pos += text::decode_utf8(text, pos).length;
  // A text of exactly `limit` characters is returned whole. With a limit of 3, "abc" leaves pos at
  // 3, the end, and stays "abc", while "abcd" also stops at 3 and becomes "abc…".
  if (pos >= text.size()) return std::string(text);
  return std::string(text.substr(0, pos)) + "\u2026";
}

CampaignItem campaign_view(records::AppBlastSummary summary) {
  // A reference into the local copy, so moving strings out of it below does not touch the caller's
  // data.
  AppBlast& blast = summary.blast;
  const bool sms = is_sms(blast);
  CampaignItem item;
  // An e-mail campaign is previewed by its subject first; an SMS campaign has none to show.
  if (!sms) item.preview = preview_line(blast.subject);
  // This is the fallback for an e-mail with a blank subject and the first choice for SMS. It must
  // run before anything moves the body away.
  if (!item.preview) item.preview = preview_line(blast.body);
  // The key is built from the kind, which is why the next lines copy the kind and do not move it.
  item.id = campaign_key(blast);
  item.name = std::move(blast.name);
  item.channel = blast.kind;
  // The time sent wins over the time scheduled, and that over the time created. A blast scheduled
  // but not yet sent therefore shows its scheduled time, and one with no time at all shows "".
  item.when = non_blank(blast.sentAt)
                  .or_else([&] { return non_blank(blast.scheduledAt); })
                  .or_else([&] { return non_blank(blast.createdAt); })
                  .value_or("");
  (sms ? item.smsId : item.emailId) = blast.id;
  (sms ? item.smsStatus : item.emailStatus) = std::move(blast.status);
  item.recipients = at_least_zero(summary.counts.audience);
  // Failures are looked up by name among the outcome counts, while the audience is a figure of its
  // own.
  item.failed = count_of(summary.counts.outcomes, "failed");
  item.source = retarget_source(blast);
  // The summary's sender is preferred. The lambda runs only when that is blank, so the blast's own
  // sender is moved only if it is needed.
  item.from =
      non_blank(std::move(summary.from)).or_else([&] { return non_blank(std::move(blast.sendFrom)); });
  return item;
}

records::CountMap clamp_count_map(records::CountMap counts) {
  // Binding by reference is what makes the change reach the map. Each key is kept, so a status
  // counted as -3 stays listed with 0.
  for (auto& [status, count] : counts) count = at_least_zero(count);
  return counts;
}

CampaignRecipient report_recipient_view(records::AppBlastReportRecipient r) {
  CampaignRecipient out;
  // Worked out once here and used further down to decide whether the settling time is a failure
  // time.
  const bool failed = r.state == "failed";
  // A recipient that came from no row is identified by its address. The address is copied here
  // because it is moved out a few lines below.
  out.id = r.sourceRowId.value_or(r.address);
  out.recordId = r.sourceRowId;
  // A definition key without a row id names no record, so it is passed on only together with one.
  if (out.recordId) out.recordKey = non_blank(std::move(r.sourceDefinitionKey));
  out.name = non_blank(std::move(r.displayName));
  out.address = std::move(r.address);
  // The state comes first, then the last outcome, then "pending", so the interface never gets an
  // empty status.
  out.status = non_blank(r.state).or_else([&] { return non_blank(r.lastOutcome); }).value_or("pending");
  out.sentAt = non_blank(std::move(r.sentAt));
  out.respondedAt = non_blank(std::move(r.repliedAt));
  out.optedOutAt = non_blank(std::move(r.optedOutAt));
  // Recipients in other states also may have a settling time; it is dropped for them, since
  // showing it here would mark them as failed.
  if (failed) out.failedAt = non_blank(std::move(r.settledAt));
  out.failureReason = non_blank(std::move(r.reason));
  // The number goes out as text, 42 as "42"; without a conversation the field stays absent.
  if (r.conversationId) out.conversationId = std::to_string(*r.conversationId);
  return out;
}

CampaignReport campaign_report_view(records::AppBlastReport report) {
  AppBlast& blast = report.blast;
  CampaignReport out;
  // This has to come before the kind is moved out below, or the key would lose the part before the
  // dash.
  out.campaignId = campaign_key(blast);
  out.blastId = blast.id;
  // Also reads the kind, so it too must stay above the move. A subject on an SMS blast is dropped
  // even if the platform sent one.
  out.subject = is_sms(blast) ? std::nullopt : non_blank(std::move(blast.subject));
  out.channel = std::move(blast.kind);
  out.name = std::move(blast.name);
  out.status = std::move(blast.status);
  out.message = non_blank(std::move(blast.body));
  out.bodyFormat = std::move(blast.bodyFormat);
  out.goal = non_blank(std::move(blast.goal));
  out.source = retarget_source(blast);
  // The report's list is taken whole when it has any entry; the blast's own sender is not merged
  // into it.
  if (!report.from.empty())
    out.from = std::move(report.from);
  else if (auto sender = non_blank(std::move(blast.sendFrom)))
    out.from.push_back(std::move(*sender));
  out.createdAt = non_blank(std::move(blast.createdAt));
  out.scheduledAt = non_blank(std::move(blast.scheduledAt));
  out.sentAt = non_blank(std::move(blast.sentAt));
  const records::AppBlastStats& s = report.stats;
  // The values are matched to CampaignStats by position. All seven are int64_t, so a swapped pair
  // would still compile and show the wrong numbers; keep this order equal to the order of the
  // members.
  out.stats = CampaignStats{at_least_zero(s.audience), at_least_zero(s.sent),    at_least_zero(s.queued),
                            at_least_zero(s.failed),   at_least_zero(s.skipped), at_least_zero(s.replied),
                            at_least_zero(s.optedOut)};
  out.recipients.reserve(report.recipients.size());
  for (auto& recipient : report.recipients)
    out.recipients.push_back(report_recipient_view(std::move(recipient)));
  return out;
}

// One page of the newest campaigns; the list never asks for a second.
Result<std::vector<CampaignItem>> list_campaigns(App& app) {
  auto summaries = api::get<std::vector<records::AppBlastSummary>>(
      app, route("v1/blasts").query("limit", kCampaignListSize));
  if (!summaries) return std::unexpected(std::move(summaries.error()));
  std::vector<CampaignItem> items;
  items.reserve(summaries->size());
  // The rows keep the order in which the platform sent them; nothing is sorted or filtered here.
  for (auto& summary : *summaries) items.push_back(campaign_view(std::move(summary)));
  return items;
}

// `total` is the platform's own figure, not a sum of the statuses.
Result<CampaignCounts> campaign_counts(App& app) {
  auto counts = api::get<records::AppBlastStatusCounts>(app, route("v1/blasts/stats"));
  if (!counts) return std::unexpected(std::move(counts.error()));
  return CampaignCounts{at_least_zero(counts->total), clamp_count_map(std::move(counts->statuses))};
}

// The channel only guards the call: the report's own kind decides how it is shown.
Result<CampaignReport> campaign_report(std::string channel, int64_t id, std::optional<uint32_t> limit,
                                       App& app) {
  // Checked before any request is made, and byte for byte, so "SMS" is refused.
  if (channel != "sms" && channel != "email")
    return fail(fmt::format("Unknown campaign channel \"{}\".", channel));
  // Only an absent limit becomes 500; a limit of 0 goes out as 0.
  auto report = api::get<records::AppBlastReport>(
      app, route("v1/blasts/{}/report", id).query("limit", limit.value_or(kReportRecipients)));
  if (!report) return std::unexpected(std::move(report.error()));
  return campaign_report_view(std::move(*report));
}

}  // namespace

std::string campaign_key(const AppBlast& blast) {
  return fmt::format("{}-{}", blast.kind, blast.id);
}

std::optional<std::string> preview_line(std::string_view text) {
  std::size_t start = 0;
  while (true) {
    // On the last line find returns npos, and min turns that into the text's length, which the
    // check below uses as the sign to stop.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text::trim_white_space(text.substr(start, end - start));
    if (!line.empty()) return shortened(line, kPreviewCharacters);
    // For "  \nHi" the first line is blank and start moves to 3, where "Hi" is found. For "\n" a
    // second round looks at the empty rest, ends at the length and gives none. An empty text gives
    // none at once.
    if (end == text.size()) return std::nullopt;
    start = end + 1;
  }
}

void register_campaign_commands(shell::CommandTable& t) {
  t.async("list_campaigns", list_campaigns, {"app"});
  t.async("campaign_counts", campaign_counts, {"app"});
  t.async("campaign_report", campaign_report, {"channel", "id", "limit", "app"});
}

}  // namespace vantrel::features::blasts
