#pragma once

// Getting a picked file to the platform: a file listing (its name, content type, size and document
// type), the bytes sent to the signed upload address the listing's answer carries, and the listing
// removed again when the bytes do not arrive. The deals and boards areas build on these.

#include <cstdint>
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

// The bytes of a picked file, or "{name} did not arrive intact — try again". They are decoded into
// the base64 text's own buffer, which the file gives up.
Result<std::string> decode_picked_file(records::PickedFile& file);

// The content type a listing and its upload carry: `mime` trimmed, "application/octet-stream" when
// nothing is left.
std::string listing_content_type(std::string_view mime);

// POST v1/definitions/{key}/rows/{row}/files with {name, contentType, sizeBytes, documentType} as given;
// the platform's answer whole.
Result<Json> create_row_file_listing(shell::App& app, std::string_view key, std::string_view row_id,
                                     std::string_view name, std::string_view content_type,
                                     std::string_view document_type, int64_t size_bytes);
// POST v1/files with the same body; the answer whole.
Result<Json> create_workspace_file_listing(shell::App& app, std::string_view name, std::string_view content_type,
                                           std::string_view document_type, int64_t size_bytes);

struct ListingAnswer {
  Json data;                              // the answer's `data`, null when it has none
  std::optional<std::string> upload_url;  // a text `uploadUrl` that begins with "http"
};
ListingAnswer upload_url_from_answer(Json answer);

// DELETE v1/files/{id}; the answer whole.
Result<Json> delete_file_listing(shell::App& app, std::string_view id);

// After a failed upload: removes the listing when its data names a text `id`. The sentence to report:
// the upload's own, or, when the removal fails too, one that tells the user to delete the empty listing.
std::string remove_failed_listing(shell::App& app, std::string sentence, const Json& data);

// The whole upload to a record row: decode, listing, bytes, clean-up. The listing's data, or a sentence.
Result<Json> upload_file_to_row(shell::App& app, std::string_view key, std::string_view row_id,
                                records::PickedFile file, std::string_view document_type);
// The same with a workspace listing.
Result<Json> upload_file_to_workspace(shell::App& app, records::PickedFile file, std::string_view document_type);

}  // namespace vantrel::features::files
