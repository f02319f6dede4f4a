/*
 * Describes a blast campaign at several levels of detail and maps each struct to its camelCase
 * JSON keys. AppBlast holds the campaign's own fields; the summary and the report both embed it
 * flattened, so its keys are read from the same object as theirs. The counts and recipients hang
 * below as nested records. A field added to a struct also needs an entry in the VANTREL_RECORD
 * list that follows it, or decoding never fills it.
 */
#pragma once

// Blast campaigns as the platform answers them. Read only; every field has a default, and the
// optional ones may also be left off the end of an array form.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/engine.hpp"
#include "records/envelopes.hpp"

namespace vantrel::records {

struct AppBlast {
  // 0 also stands for an id that the answer left out, so it does not prove that a blast was found.
  int64_t id = 0;
  std::string kind;
  std::string name;
  std::string status;
  std::string subject;
  std::string body;
  std::string bodyFormat;
  std::string goal;
  std::string sendFrom;
  // Optional, unlike `id`, so "no earlier blast given" stays distinct from a blast numbered 0.
  std::optional<int64_t> retargetOfBlastId;
  // The four times stay texts as received; nothing here parses or checks them.
  std::optional<std::string> scheduledAt;
  std::optional<std::string> sentAt;
  std::optional<std::string> cancelledAt;
  std::optional<std::string> createdAt;
};
VANTREL_RECORD(AppBlast, "AppBlast", field("id", &R::id).or_default(), field("kind", &R::kind).or_default(),
               field("name", &R::name).or_default(), field("status", &R::status).or_default(),
               field("subject", &R::subject).or_default(), field("body", &R::body).or_default(),
               field("bodyFormat", &R::bodyFormat).or_default(), field("goal", &R::goal).or_default(),
               field("sendFrom", &R::sendFrom).or_default(),
               field("retargetOfBlastId", &R::retargetOfBlastId).or_default(),
               field("scheduledAt", &R::scheduledAt).or_default(), field("sentAt", &R::sentAt).or_default(),
               field("cancelledAt", &R::cancelledAt).or_default(),
               field("createdAt", &R::createdAt).or_default())

struct AppBlastCounts {
  int64_t audience = 0;
  // An open map from outcome word to count, so an outcome word new to the platform still arrives
  // without a change here.
  CountMap outcomes;
};
VANTREL_RECORD(AppBlastCounts, "AppBlastCounts", field("audience", &R::audience).or_default(),
               field("outcomes", &R::outcomes).or_default())

struct AppBlastStats {
  // Fixed counters, in contrast to the open map of AppBlastCounts. A counter missing from the
  // answer reads as 0, the same as a real zero.
  int64_t audience = 0;
  int64_t sent = 0;
  int64_t queued = 0;
  int64_t failed = 0;
  int64_t skipped = 0;
  int64_t replied = 0;
  int64_t optedOut = 0;
};
VANTREL_RECORD(AppBlastStats, "AppBlastStats", field("audience", &R::audience).or_default(),
               field("sent", &R::sent).or_default(), field("queued", &R::queued).or_default(),
               field("failed", &R::failed).or_default(), field("skipped", &R::skipped).or_default(),
               field("replied", &R::replied).or_default(), field("optedOut", &R::optedOut).or_default())

struct AppBlastStatusCounts {
  int64_t total = 0;
  // Keyed by status word. `total` is read from its own key and is not summed from this map.
  CountMap statuses;
};
VANTREL_RECORD(AppBlastStatusCounts, "AppBlastStatusCounts", field("total", &R::total).or_default(),
               field("statuses", &R::statuses).or_default())

// A blast whose own keys stand beside `counts` and `from`; object form only.
struct AppBlastSummary {
  // Flattened, so AppBlast must not gain a key called `counts` or `from`: both fields would then
  // claim the same entry of the object.
  AppBlast blast;
  AppBlastCounts counts;
  std::string from;
};
VANTREL_RECORD(AppBlastSummary, "AppBlastSummary", field("blast", &R::blast).flatten(),
               field("counts", &R::counts).or_default(), field("from", &R::from).or_default())

struct AppBlastReportRecipient {
  std::string address;
  std::string displayName;
  // A text, while `conversationId` below is a number; the two kinds of id cannot be swapped.
  std::optional<std::string> sourceRowId;
  std::string sourceDefinitionKey;
  std::optional<std::string> addedAt;
  std::string state;
  std::string lastOutcome;
  std::string reason;
  // An empty time here and in the fields below means that the answer gave none for that event, so
  // test the optional before showing it.
  std::optional<std::string> sentAt;
  std::optional<std::string> settledAt;
  std::optional<int64_t> conversationId;
  std::optional<std::string> repliedAt;
  std::optional<std::string> optedOutAt;
};
VANTREL_RECORD(AppBlastReportRecipient, "AppBlastReportRecipient", field("address", &R::address).or_default(),
               field("displayName", &R::displayName).or_default(),
               field("sourceRowId", &R::sourceRowId).or_default(),
               field("sourceDefinitionKey", &R::sourceDefinitionKey).or_default(),
               field("addedAt", &R::addedAt).or_default(), field("state", &R::state).or_default(),
               field("lastOutcome", &R::lastOutcome).or_default(), field("reason", &R::reason).or_default(),
               field("sentAt", &R::sentAt).or_default(), field("settledAt", &R::settledAt).or_default(),
               field("conversationId", &R::conversationId).or_default(),
               field("repliedAt", &R::repliedAt).or_default(),
               field("optedOutAt", &R::optedOutAt).or_default())

// A blast with its report; `from` is a list here, a single text in the summary.
struct AppBlastReport {
  // Flattened as in the summary; here the names `counts`, `stats`, `from` and `recipients` are the
  // ones AppBlast must leave free.
  AppBlast blast;
  AppBlastCounts counts;
  AppBlastStats stats;
  std::vector<std::string> from;
  std::vector<AppBlastReportRecipient> recipients;
};
VANTREL_RECORD(AppBlastReport, "AppBlastReport", field("blast", &R::blast).flatten(),
               field("counts", &R::counts).or_default(), field("stats", &R::stats).or_default(),
               field("from", &R::from).or_default(), field("recipients", &R::recipients).or_default())

}  // namespace vantrel::records

// These stand outside the namespace and use full names. Each has its counterpart in records.cpp,
// so a new record type needs a line in both places.
VANTREL_RECORD_EXTERN(vantrel::records::AppBlast)
VANTREL_RECORD_EXTERN(vantrel::records::AppBlastCounts)
VANTREL_RECORD_EXTERN(vantrel::records::AppBlastStats)
VANTREL_RECORD_EXTERN(vantrel::records::AppBlastStatusCounts)
VANTREL_RECORD_EXTERN(vantrel::records::AppBlastSummary)
VANTREL_RECORD_EXTERN(vantrel::records::AppBlastReportRecipient)
VANTREL_RECORD_EXTERN(vantrel::records::AppBlastReport)
