#pragma once
// One picked file attached to a record row: a file listing on the row, the bytes sent to the signed
// address the listing's answer carries, and the listing removed again when the bytes do not arrive.

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "records/files.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::features::files {

// POST v1/definitions/{key}/rows/{row}/files with {name, contentType, sizeBytes, documentType}: the
// answer whole.
Result<Json> create_row_file_listing(shell::App& app, std::string_view key, std::string_view row_id,
                                     std::string name, std::string content_type, std::string document_type,
                                     int64_t size_bytes);

// The listing's `data` (null when absent) and its `uploadUrl` when that is text beginning "http".
struct ListingUpload {
  Json data;
  std::optional<std::string> upload_url;
};
ListingUpload upload_url_from_answer(const Json& answer);

// The upload through a row listing; the listing's data, or the sentence of the failed step.
Result<Json> upload_file_to_row(shell::App& app, std::string_view key, std::string_view row_id,
                                const records::PickedFile& file, std::string_view document_type);

}  // namespace vantrel::features::files
