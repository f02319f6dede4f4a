/*
 * Uploads a picked file either to a record row or to the workspace. Both entry points decode the
 * file, settle its content type and hand a shared routine a callback that creates the right kind
 * of listing. That routine creates the listing, sends the bytes to the address in its answer, and
 * deletes the listing if the sending fails. Buffers are moved from step to step, so the order in
 * which sizes, names and ids are read matters.
 */
#include "features/files/uploads.hpp"

#include <fmt/format.h>

#include <utility>

#include "api/app_request.hpp"
#include "api/relay.hpp"
#include "core/base64.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "records/engine.hpp"
#include "shell/log.hpp"

namespace vantrel::features::files {

// The listing request, its members in the order the platform reads them.
struct ListingRequest {
  std::string name;
  std::string contentType;
  int64_t sizeBytes = 0;
  std::string documentType;
};
VANTREL_RECORD(ListingRequest, "ListingRequest", field("name", &R::name), field("contentType", &R::contentType),
               field("sizeBytes", &R::sizeBytes), field("documentType", &R::documentType))

namespace {

using api::Method;

// The size comes last among the parameters but third in the record. The initializer is positional,
// so a change to the order of the members must be matched here.
ListingRequest listing_request(std::string_view name, std::string_view content_type, std::string_view document_type,
                               int64_t size_bytes) {
  return ListingRequest{std::string(name), std::string(content_type), size_bytes, std::string(document_type)};
}

// Steps 2 to 8 of an upload through a listing, once the bytes are decoded; `create` makes the listing.
template <class Create>
Result<Json> upload_through_listing(shell::App& app, std::string bytes, const std::string& content_type,
                                    Create&& create) {
  // The decoded size is taken here, before the bytes are moved to the file store, and it is this
  // size that the listing declares.
  auto answer = create(static_cast<int64_t>(bytes.size()));
  if (!answer) return answer;
  ListingAnswer listing = upload_url_from_answer(std::move(*answer));
  // No usable address ends the upload with the listing's data as its result, and the bytes are
  // dropped.
  if (!listing.upload_url) return std::move(listing.data);
  auto stored = api::upload_to_file_store(std::move(bytes), *listing.upload_url, content_type);
  // The data is lent to the removal, which needs the id in it, and moved out only on the success
  // path below.
  if (!stored) return fail(remove_failed_listing(app, std::move(stored.error().message), listing.data));
  return std::move(listing.data);
}

}  // namespace

// Consumes the file's base64 text, so it can be called once for each file. The name and the media
// type stay usable, and the callers read both afterwards.
Result<std::string> decode_picked_file(records::PickedFile& file) {
  // The bytes take the text's place in its own buffer: an upload's file is never held twice.
  auto bytes = decode_base64_strict_in_place(std::move(file.data_b64));
  if (!bytes) return fail(fmt::format("{} did not arrive intact — try again", file.name));
  return std::move(*bytes);
}

// " image/png " becomes "image/png", and a type that is empty or only white space becomes the
// general binary type.
std::string listing_content_type(std::string_view mime) {
  const std::string_view trimmed = text::trim_white_space(mime);
  return trimmed.empty() ? std::string("application/octet-stream") : std::string(trimmed);
}

Result<Json> create_row_file_listing(shell::App& app, std::string_view key, std::string_view row_id,
                                     std::string_view name, std::string_view content_type,
                                     std::string_view document_type, int64_t size_bytes) {
  return api::relay(app, Method::post,
                    route("v1/definitions/{}/rows/{}/files", route_key("definition", key), route_id("row", row_id)),
                    listing_request(name, content_type, document_type, size_bytes));
}

Result<Json> create_workspace_file_listing(shell::App& app, std::string_view name, std::string_view content_type,
                                           std::string_view document_type, int64_t size_bytes) {
  return api::relay(app, Method::post, route("v1/files"), listing_request(name, content_type, document_type, size_bytes));
}

// Takes the answer by value so that its members can be moved out instead of copied. Anything but
// an object gives a default ListingAnswer.
ListingAnswer upload_url_from_answer(Json answer) {
  ListingAnswer out;
  if (!answer.is_object()) return out;
  if (auto data = answer.find("data"); data != answer.end()) out.data = std::move(*data);
  if (auto url = answer.find("uploadUrl"); url != answer.end() && url->is_string()) {
    auto& text = url->get_ref<std::string&>();
    // An address that is not text beginning "http", such as "/upload/1", counts as no address at
    // all.
    if (text.starts_with("http")) out.upload_url = std::move(text);
  }
  return out;
}

Result<Json> delete_file_listing(shell::App& app, std::string_view id) {
  return api::relay(app, Method::del, route("v1/files/{}", route_id("file", id)));
}

// Returns the original sentence if the listing is gone or has no text id to delete it by. Only a
// failed deletion adds to the sentence, and that is also logged with the file's id.
std::string remove_failed_listing(shell::App& app, std::string sentence, const Json& data) {
  if (!data.is_object()) return sentence;
  auto id = data.find("id");
  if (id == data.end() || !id->is_string()) return sentence;
  // A reference into `data`, used again in the log line after the deletion, so `data` must not
  // change in between.
  const auto& file_id = id->get_ref<const std::string&>();
  auto removed = delete_file_listing(app, file_id);
  if (removed) return sentence;
  log::warn(fmt::format("file {}: upload failed and its listing could not be removed: {}", file_id,
                        removed.error().message));
  return fmt::format("{} — and its empty listing could not be removed ({}); delete it from the files list", sentence,
                     removed.error().message);
}

// The file is taken by value because decoding empties it; a caller that is done with its copy can
// move it in.
Result<Json> upload_file_to_row(shell::App& app, std::string_view key, std::string_view row_id,
                                records::PickedFile file, std::string_view document_type) {
  auto bytes = decode_picked_file(file);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const std::string content_type = listing_content_type(file.mime);
  // Capturing by reference is sound here because the callback runs before this call returns. The
  // same content type goes into the listing and with the bytes.
  return upload_through_listing(app, std::move(*bytes), content_type, [&](int64_t size) {
    return create_row_file_listing(app, key, row_id, file.name, content_type, document_type, size);
  });
}

// Differs from the row upload only in the listing it creates, which belongs to no row.
Result<Json> upload_file_to_workspace(shell::App& app, records::PickedFile file, std::string_view document_type) {
  auto bytes = decode_picked_file(file);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const std::string content_type = listing_content_type(file.mime);
  return upload_through_listing(app, std::move(*bytes), content_type, [&](int64_t size) {
    return create_workspace_file_listing(app, file.name, content_type, document_type, size);
  });
}

}  // namespace vantrel::features::files
