/*
 * Declares the records that carry campaigns to the interface, two helpers for keys and previews,
 * and the commands that fetch them. Data runs one way: a command asks the platform, the answer is
 * reshaped into these structs, and each paired field list names the members for JSON. The list is
 * made of CampaignItem rows, while a report nests its CampaignStats and one CampaignRecipient per
 * person. Commands return a Result, so a failed request arrives as an error and not as an empty
 * record.
 */
#pragma once

// The campaigns of the outreach page: the list, the counters by status and one campaign's report,
// shaped for the interface. A campaign is one blast; SMS and e-mail blasts stay separate campaigns.

#include <optional>
#include <string>
#include <string_view>

#include "features/blasts/retarget.hpp"
#include "shell/command_table.hpp"

namespace vantrel::features::blasts {

// "{kind}-{id}", the kind as the platform sent it: the name the interface knows a campaign by.
std::string campaign_key(const records::AppBlast& blast);

// The first line of a text that is not blank, trimmed and cut to 140 characters (then "…" added);
// none when every line is blank.
std::optional<std::string> preview_line(std::string_view text);

// One row of the campaign list.
struct CampaignItem {
  std::string id;
  std::string name;
  // The blast's kind, copied unchanged. Code that compares it must expect the platform's exact
  // spelling.
  std::string channel;
  // The sent, scheduled or created time, whichever is first found in that order, or "" when the
  // blast has none.
  std::string when;
  // Which of the two ids is set tells the interface whether the row is an SMS or an e-mail
  // campaign; the status beside it follows the same side.
  std::optional<int64_t> smsId;
  std::optional<int64_t> emailId;
  std::optional<std::string> smsStatus;
  std::optional<std::string> emailStatus;
  int64_t recipients = 0;
  int64_t responded = 0;
  int64_t optedOut = 0;
  int64_t failed = 0;
  std::optional<std::string> preview;
  // Holds "retarget" for a blast made from an earlier one and is absent otherwise.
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
  // The keys are the status words as the platform sent them, so a new status appears here without
  // a change to this record.
  records::CountMap statuses;
};
VANTREL_RECORD(CampaignCounts, "CampaignCounts", field("total", &R::total), field("statuses", &R::statuses))

struct CampaignStats {
  // These are the platform's own figures, raised to zero if negative. They cannot be checked
  // against the recipients of the report, as that list is cut by a limit and may hold fewer people
  // than `audience` counts.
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
  // The source row's id, or the address when there is no row. Use recordId to tell whether a row
  // exists.
  std::string id;
  std::optional<std::string> name;
  std::string address;
  // Never blank: without a state or a last outcome it reads "pending".
  std::string status;
  std::optional<std::string> sentAt;
  std::optional<std::string> deliveredAt;
  std::optional<std::string> openedAt;
  std::optional<std::string> respondedAt;
  std::optional<std::string> optedOutAt;
  std::optional<std::string> failedAt;
  std::optional<std::string> failureReason;
  std::optional<std::string> conversationId;
  std::optional<std::string> recordId;
  // Present only alongside recordId, and even then absent when the platform's key is blank.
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
  // The text key, such as "sms-42", while blastId below is the bare number 42 that campaign_report
  // takes.
  std::string campaignId;
  int64_t blastId = 0;
  std::string channel;
  std::string name;
  std::string status;
  // Absent for SMS campaigns and for blank subjects.
  std::optional<std::string> subject;
  std::optional<std::string> message;
  std::string bodyFormat;
  std::optional<std::string> goal;
  std::optional<std::string> source;
  std::optional<std::string> provider;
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

// Command bodies registered by the area's one table in commands.cpp.
Result<std::vector<CampaignItem>> list_campaigns(shell::App& app);
Result<CampaignCounts> campaign_counts(shell::App& app);
// `channel` must be exactly "sms" or "email", or the call fails without a request. Without a
// `limit` the report asks for up to 500 recipients.
Result<CampaignReport> campaign_report(std::string channel, int64_t id, std::optional<uint32_t> limit,
                                       shell::App& app);

}  // namespace vantrel::features::blasts
