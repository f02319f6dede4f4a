/*
 * Plain structs are each paired with a field list that ties a JSON name to every member, so a
 * struct and its list have to change together. Some records nest others: a retarget carries its
 * blast and its dispatch, and a retarget preview carries sample recipients. An audience request is
 * answered by one AppAudienceResult, whose counts and outcomes are folded into an AudienceHandOff,
 * with refused_recipients turning failed outcomes into lines of text. The lists without or_default
 * belong to the records that are built by the program and sent out.
 */
#pragma once

// A blast after it is written: its audience, its dispatch and its retarget. The platform's
// answers are read with every field defaulted; the recipients come from the interface and go on
// to the platform; the hand-off and retarget preview go back to the interface.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "features/blasts/records.hpp"
#include "records/engine.hpp"
#include "records/envelopes.hpp"
#include "records/omit_empty.hpp"

namespace vantrel::records {

// One recipient's answer within an audience request. An `ok` the platform leaves out reads as
// false, so that outcome counts as refused.
struct AppAudienceOutcome {
  std::string address;
  bool ok = false;
  bool changed = false;
  // This is the text refused_recipients puts after the address when `ok` is false.
  std::string error;
};
VANTREL_RECORD(AppAudienceOutcome, "AppAudienceOutcome", field("address", &R::address).or_default(),
               field("ok", &R::ok).or_default(), field("changed", &R::changed).or_default(),
               field("error", &R::error).or_default())

struct AppAudienceResult {
  // These four figures cover a single request, so an audience sent in several batches gives
  // several of these records to add up.
  int64_t requested = 0;
  int64_t succeeded = 0;
  int64_t failed = 0;
  // The hand-over adds up this figure and not `succeeded`: a batch with 500 succeeded and 480
  // changed raises AudienceHandOff::added by 480.
  int64_t changed = 0;
  std::vector<AppAudienceOutcome> results;
};
VANTREL_RECORD(AppAudienceResult, "AppAudienceResult", field("requested", &R::requested).or_default(),
               field("succeeded", &R::succeeded).or_default(), field("failed", &R::failed).or_default(),
               field("changed", &R::changed).or_default(), field("results", &R::results).or_default())

struct AppBlastDispatch {
  int64_t blastId = 0;
  std::string status;
  std::string medium;
  int64_t audience = 0;
  int64_t created = 0;
  CountMap states;
};
VANTREL_RECORD(AppBlastDispatch, "AppBlastDispatch", field("blastId", &R::blastId).or_default(),
               field("status", &R::status).or_default(), field("medium", &R::medium).or_default(),
               field("audience", &R::audience).or_default(), field("created", &R::created).or_default(),
               field("states", &R::states).or_default())

struct AppBlastRecipient {
  std::string address;
  std::string displayName;
  // Being optional, an absent row id stays distinct from an empty one, unlike the address and the
  // name.
  std::optional<std::string> sourceRowId;
  std::optional<std::string> addedAt;
  std::string lastOutcome;
};
VANTREL_RECORD(AppBlastRecipient, "AppBlastRecipient", field("address", &R::address).or_default(),
               field("displayName", &R::displayName).or_default(),
               field("sourceRowId", &R::sourceRowId).or_default(), field("addedAt", &R::addedAt).or_default(),
               field("lastOutcome", &R::lastOutcome).or_default())

struct AppRetargetPreview {
  int64_t blastId = 0;
  int64_t audience = 0;
  // The one figure preview_blast_retarget takes from this answer, where it becomes eligibleCount.
  int64_t matched = 0;
  std::vector<AppBlastRecipient> sample;
  bool sampleTruncated = false;
};
VANTREL_RECORD(AppRetargetPreview, "AppRetargetPreview", field("blastId", &R::blastId).or_default(),
               field("audience", &R::audience).or_default(), field("matched", &R::matched).or_default(),
               field("sample", &R::sample).or_default(),
               field("sampleTruncated", &R::sampleTruncated).or_default())

struct AppBlastRetarget {
  AppBlast blast;
  int64_t sourceBlastId = 0;
  AppBlastDispatch dispatch;
  bool pacingApplied = false;
};
VANTREL_RECORD(AppBlastRetarget, "AppBlastRetarget", field("blast", &R::blast).or_default(),
               field("sourceBlastId", &R::sourceBlastId).or_default(),
               field("dispatch", &R::dispatch).or_default(),
               field("pacingApplied", &R::pacingApplied).or_default())

// Read from the interface's argument and written into the audience request; `values` (the merge
// values) is left out of the request when there are none.
struct NewBlastRecipient {
  // A missing address is read as an empty string, so reading the argument does not by itself turn
  // such a recipient away.
  std::string address;
  std::string displayName;
  std::optional<std::string> sourceRowId;
  OmitEmpty<std::map<std::string, std::string>> values;
};
VANTREL_RECORD(NewBlastRecipient, "NewBlastRecipient", field("address", &R::address).or_default(),
               field("displayName", &R::displayName).or_default(),
               field("sourceRowId", &R::sourceRowId).or_default(), field("values", &R::values).or_default())

struct AudienceHandOff {
  // The id of the draft just created, which later calls such as dispatch_blast take as their `id`.
  int64_t blastId = 0;
  std::string kind;
  std::string name;
  // The number of recipients the interface handed in, fixed before the first batch goes out.
  int64_t requested = 0;
  // The sum of `changed` over the batches. A recipient that was ok but changed nothing is neither
  // here nor in `refused`, so the two need not add up to `requested`.
  int64_t added = 0;
  std::vector<std::string> refused;
};
// No defaults are given, since the hand-over sets all six members itself.
VANTREL_RECORD(AudienceHandOff, "AudienceHandOff", field("blastId", &R::blastId), field("kind", &R::kind),
               field("name", &R::name), field("requested", &R::requested), field("added", &R::added),
               field("refused", &R::refused))

// "{address}: {error}" for each outcome that was not ok, in the platform's order.
std::vector<std::string> refused_recipients(const AppAudienceResult& result);

struct RetargetMessagePreview {
  std::string toNumber;
  std::string recipientName;
  std::string message;
};
VANTREL_RECORD(RetargetMessagePreview, "RetargetMessagePreview", field("toNumber", &R::toNumber),
               field("recipientName", &R::recipientName), field("message", &R::message))

struct BlastRetargetPreview {
  std::string target;
  // In a preview made by preview_blast_retarget only this count and `target` are filled; the other
  // counts keep their zero, which there means not measured and not "none".
  int64_t eligibleCount = 0;
  int64_t respondedCount = 0;
  int64_t optedOutCount = 0;
  int64_t alreadyRetargetedCount = 0;
  int64_t failedCount = 0;
  int64_t skippedCount = 0;
  int64_t limitedCount = 0;
  int64_t pendingPacedSendCount = 0;
  std::vector<RetargetMessagePreview> messagePreviews;
};
VANTREL_RECORD(BlastRetargetPreview, "BlastRetargetPreview", field("target", &R::target),
               field("eligibleCount", &R::eligibleCount), field("respondedCount", &R::respondedCount),
               field("optedOutCount", &R::optedOutCount),
               field("alreadyRetargetedCount", &R::alreadyRetargetedCount),
               field("failedCount", &R::failedCount), field("skippedCount", &R::skippedCount),
               field("limitedCount", &R::limitedCount),
               field("pendingPacedSendCount", &R::pendingPacedSendCount),
               field("messagePreviews", &R::messagePreviews))

}  // namespace vantrel::records

// These lines stand outside the namespace and so use full names. Each record declared above has
// one; keep them in step when adding or renaming a record.
VANTREL_RECORD_EXTERN(vantrel::records::AppAudienceOutcome)
VANTREL_RECORD_EXTERN(vantrel::records::AppAudienceResult)
VANTREL_RECORD_EXTERN(vantrel::records::AppBlastDispatch)
VANTREL_RECORD_EXTERN(vantrel::records::AppBlastRecipient)
VANTREL_RECORD_EXTERN(vantrel::records::AppRetargetPreview)
VANTREL_RECORD_EXTERN(vantrel::records::AppBlastRetarget)
VANTREL_RECORD_EXTERN(vantrel::records::NewBlastRecipient)
VANTREL_RECORD_EXTERN(vantrel::records::AudienceHandOff)
VANTREL_RECORD_EXTERN(vantrel::records::RetargetMessagePreview)
VANTREL_RECORD_EXTERN(vantrel::records::BlastRetargetPreview)
