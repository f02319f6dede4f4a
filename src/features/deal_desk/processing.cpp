/*
 * Fetches the processing job of a row and reshapes such an answer into the rows the interface
 * shows. get_row_processing only relays the request; processing_job_view does the reshaping,
 * calling processing_document_view for each document and translating the platform's status words
 * on the way. The two steps are separate, so the caller passes the answer from one to the other.
 */
#include "features/deal_desk/processing.hpp"

#include <array>
#include <utility>

#include "api/relay.hpp"
#include "core/json/values.hpp"

namespace vantrel::features::deal_desk {

namespace {

// Needs an object; processing_job_view makes sure of that before calling.
Json text_or_null(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? *it : Json(nullptr);
}

// An unknown or missing status reads as "processing", so a new platform word shows as a job still
// under way.
std::string job_status(const Json& job) {
  const std::string status = json::str_field_or_empty(job, "status");
  if (status == "failed") return "failed";
  if (status == "missing_info") return "partial";
  if (status == "facility_ready") return "completed";
  return "processing";
}

}  // namespace

Result<Json> get_row_processing(shell::App& app, std::string_view key, std::string_view row_id,
                                std::string_view kind) {
  return api::relay(app, api::Method::get,
                    route("v1/definitions/{}/rows/{}/processing", route_key("definition", key), route_id(kind, row_id)));
}

std::string document_outcome_status(std::string_view outcome) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kStatuses{{
      {"succeeded", "completed"},
      {"partial", "failed"},
      {"skipped", "rejected"},
      {"started", "processing"},
      {"failed", "failed"},
  }};
  for (const auto& [known, status] : kStatuses)
    if (known == outcome) return std::string(status);
  // Reached by an outcome outside the table, including the empty text a document without one
  // yields.
  return "queued";
}

Json processing_document_view(const Json& document) {
  Json row = Json::object();
  row["public_id"] = json::str_field_or_empty(document, "id");
  row["file_name"] = json::str_field_or_empty(document, "fileName");
  row["document_type"] = json::str_field_or_empty(document, "documentType");
  row["status"] = document_outcome_status(json::str_field_or_empty(document, "outcome"));
  row["error_message"] = json::str_field_or_empty(document, "reason");
  return row;
}

std::optional<Json> processing_job_view(const Json& answer) {
  // A pointer, so that choosing the nested `job` copies nothing.
  const Json* job = &answer;
  if (answer.is_object()) {
    if (const auto it = answer.find("job"); it != answer.end()) job = &*it;
  }
  // Also catches a `job` member that is null or a list; there is no fallback to the outer object.
  if (!job->is_object()) return std::nullopt;
  const auto id = job->find("id");
  if (id == job->end() || !id->is_string()) return std::nullopt;
  Json documents = Json::array();
  if (const auto it = job->find("documents"); it != job->end() && it->is_array()) {
    for (const auto& document : *it) documents.push_back(processing_document_view(document));
  }
  const std::string status = job_status(*job);
  const Json requested = text_or_null(*job, "requestedAt");
  const Json finished = text_or_null(*job, "finishedAt");
  Json row = Json::object();
  row["id"] = *id;
  row["status"] = status;
  row["documents"] = std::move(documents);
  row["submitted_at"] = requested;
  row["created_at"] = requested;
  // The one finish time goes to exactly one of two keys: a failed job has it in `failed_at` and
  // null here, any other status the reverse.
  row["completed_at"] = status != "failed" ? finished : Json(nullptr);
  row["failed_at"] = status == "failed" ? finished : Json(nullptr);
  return row;
}

}  // namespace vantrel::features::deal_desk
