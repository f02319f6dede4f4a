#pragma once

// A deal's document-processing job: the route that reads it, and the job and document rows the
// interface shows. The rows never fail: a value of the wrong type reads as empty or null.

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::features::deal_desk {

// GET v1/definitions/{key}/rows/{row}/processing; the answer whole. A blank row is refused with
// "That {kind} id is empty.".
Result<Json> get_row_processing(shell::App& app, std::string_view key, std::string_view row_id,
                                std::string_view kind = "row");

// "succeeded" → "completed", "partial" → "failed", "skipped" → "rejected", "started" → "processing",
// "failed" → "failed"; anything else, the empty text included, → "queued".
std::string document_outcome_status(std::string_view outcome);

// The five texts of one processed document: `public_id`, `file_name`, `document_type`, `status`, `error_message`.
Json processing_document_view(const Json& document);

// The seven-key job row of a processing answer (already past take_data), or none when it holds no
// job object with a text `id`.
std::optional<Json> processing_job_view(const Json& answer);

}  // namespace vantrel::features::deal_desk
