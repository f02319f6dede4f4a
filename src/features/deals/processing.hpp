#pragma once

// A deal's document-processing job and the AI read of a deal, passed from the platform to the
// interface without being interpreted. Every integer is strict; every key is written, none as null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "records/engine.hpp"

namespace vantrel::records {

struct DealProcessingEvent {
  int64_t seq = 0;
  std::string event;
  std::optional<std::string> at;
  Json detail;
};
VANTREL_RECORD(DealProcessingEvent, "DealProcessingEvent", field("seq", &R::seq), field("event", &R::event),
               field("at", &R::at), field("detail", &R::detail).or_default())

// `extractions` is the one optional field with a default, so the array form may leave it off.
struct DealProcessingDocument {
  std::string id;
  std::string fileId;
  std::string fileName;
  std::string documentType;
  int64_t attemptNo = 0;
  std::string outcome;
  std::string reason;
  std::optional<std::string> at;
  std::optional<Json> extractions;
};
VANTREL_RECORD(DealProcessingDocument, "DealProcessingDocument", field("id", &R::id),
               field("fileId", &R::fileId), field("fileName", &R::fileName),
               field("documentType", &R::documentType).or_default(), field("attemptNo", &R::attemptNo),
               field("outcome", &R::outcome), field("reason", &R::reason).or_default(), field("at", &R::at),
               field("extractions", &R::extractions).or_default())

// `payload` is the finding itself, in whatever shape its `kind` has.
struct ProcessingFinding {
  std::string jobId;
  std::string kind;
  std::string fileId;
  int64_t version = 0;
  Json payload;
  std::string processorRequestId;
  std::optional<std::string> at;
};
VANTREL_RECORD(ProcessingFinding, "ProcessingFinding", field("jobId", &R::jobId).or_default(),
               field("kind", &R::kind), field("fileId", &R::fileId).or_default(),
               field("version", &R::version).or_default(), field("payload", &R::payload).or_default(),
               field("processorRequestId", &R::processorRequestId).or_default(), field("at", &R::at))

// No key is required; the two times are optional and so must be given in the array form.
struct DealProcessing {
  std::string id;
  std::string status;
  bool finished = false;
  std::string externalJobId;
  std::optional<std::string> requestedAt;
  std::optional<std::string> finishedAt;
  std::vector<DealProcessingEvent> events;
  std::vector<DealProcessingDocument> documents;
  std::vector<ProcessingFinding> findings;
};
VANTREL_RECORD(DealProcessing, "DealProcessing", field("id", &R::id).or_default(),
               field("status", &R::status).or_default(), field("finished", &R::finished).or_default(),
               field("externalJobId", &R::externalJobId).or_default(), field("requestedAt", &R::requestedAt),
               field("finishedAt", &R::finishedAt), field("events", &R::events).or_default(),
               field("documents", &R::documents).or_default(), field("findings", &R::findings).or_default())

struct DealAiInsights {
  std::string summary;
  std::vector<std::string> insights;
  std::string model;
  std::string generatedAt;
};
VANTREL_RECORD(DealAiInsights, "DealAiInsights", field("summary", &R::summary).or_default(),
               field("insights", &R::insights).or_default(), field("model", &R::model).or_default(),
               field("generatedAt", &R::generatedAt).or_default())

// A processing answer held as a value: its `data` member when it is an object that has one, the
// whole answer otherwise. A failure anywhere in the job is
// "The processing ledger came back in a shape this app does not know: {reader's text}".
Result<DealProcessing> read_deal_processing(const Json& answer);

}  // namespace vantrel::records

VANTREL_RECORD_EXTERN(vantrel::records::DealProcessingEvent)
VANTREL_RECORD_EXTERN(vantrel::records::DealProcessingDocument)
VANTREL_RECORD_EXTERN(vantrel::records::ProcessingFinding)
VANTREL_RECORD_EXTERN(vantrel::records::DealProcessing)
VANTREL_RECORD_EXTERN(vantrel::records::DealAiInsights)
