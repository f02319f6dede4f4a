/*
 * Declares small data records, each registered right after its struct so that the record engine
 * knows its members by key. They carry values only; no rule between the members is enforced here.
 * Flags start as false, counts as zero and texts as empty, so a record filled in part still has a
 * definite value for each member.
 */
#pragma once

// The smaller records the deal commands hand the interface: a text of the deal's conversation log,
// a CRM message draft, the answer of an AI regeneration and of a document upload.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "records/engine.hpp"

namespace vantrel::features::deals {

// Id and direction are always there as text; the names, numbers and delivery details may each be
// missing.
struct TextEntry {
  std::string id;
  std::string direction;
  std::optional<std::string> fromName;
  std::optional<std::string> fromNumber;
  std::optional<std::string> toName;
  std::optional<std::string> toNumber;
  std::optional<std::string> body;
  std::optional<std::string> deliveryStatus;
  std::optional<std::string> errorMessage;
  std::optional<std::string> provider;
  bool aiGenerated = false;
  std::optional<std::string> sentAt;
  // Further members by name, with their values left as JSON instead of being forced into text.
  std::map<std::string, Json> extra;
};
VANTREL_RECORD(TextEntry, "TextEntry", field("id", &R::id), field("direction", &R::direction),
               field("fromName", &R::fromName), field("fromNumber", &R::fromNumber), field("toName", &R::toName),
               field("toNumber", &R::toNumber), field("body", &R::body), field("deliveryStatus", &R::deliveryStatus),
               field("errorMessage", &R::errorMessage), field("provider", &R::provider),
               field("aiGenerated", &R::aiGenerated), field("sentAt", &R::sentAt), field("extra", &R::extra))

struct DealMessageDraft {
  // A draft to be looked over, not a sent message; the recipients are suggestions and the list may
  // be empty.
  std::string subject;
  std::string bodyText;
  std::vector<std::string> suggestedRecipients;
};
VANTREL_RECORD(DealMessageDraft, "DealMessageDraft", field("subject", &R::subject), field("bodyText", &R::bodyText),
               field("suggestedRecipients", &R::suggestedRecipients))

struct DealAiRegeneration {
  // The status and message are plain text, with no fixed set of values defined here.
  std::string status;
  bool processorDispatched = false;
  // Never null: when no reason is given it is an empty string, so test for emptiness.
  std::string skipReason;
  std::string message;
};
VANTREL_RECORD(DealAiRegeneration, "DealAiRegeneration", field("status", &R::status),
               field("processorDispatched", &R::processorDispatched), field("skipReason", &R::skipReason),
               field("message", &R::message))

struct DealDocumentUpload {
  // Unsigned, so it cannot hold a negative number such as -1 to signal a failure.
  uint64_t uploaded = 0;
};
VANTREL_RECORD(DealDocumentUpload, "DealDocumentUpload", field("uploaded", &R::uploaded))

}  // namespace vantrel::features::deals
