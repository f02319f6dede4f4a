/*
 * Attaches one picked file to a record row in three steps: decode its base64, create a listing for
 * it, and send the bytes to the address in the listing's answer. The listing has to come first
 * because its answer carries both the upload address and the id needed to undo it. When the bytes
 * cannot be sent, the listing is deleted again and the user gets the reason, with a further note
 * if the deletion fails too.
 */
#include "features/files/row_upload.hpp"

#include <sodium.h>

#include <fmt/format.h>

#include "api/app_request.hpp"
#include "api/relay.hpp"
#include "context/endpoints.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "net/url_parts.hpp"
#include "shell/log.hpp"

namespace vantrel::features::files {

using api::Method;

namespace {

// Strict standard base64 with its padding: no white space, no stray bits in the last character.
std::optional<std::string> decode_base64(std::string_view text) {
  std::string bytes;
  // The decoder needs its room in advance: three bytes for every four characters, rounded up.
  // "QQ==" reserves 3 and yields 1, which the later resize trims.
  bytes.resize((text.size() + 3) / 4 * 3);
  size_t length = 0;
  // The first null means no characters are skipped, so white space fails. The last one makes
  // unread characters at the end an error instead of reporting where reading stopped.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                        nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// Signed addresses get the bytes only over https and with no credentials in them; a local platform
// (an app-service address on loopback) may hand out http and loopback ones.
bool upload_address_allowed(std::string_view url) {
  auto parts = net::parse_url(url);
  if (!parts) return false;
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const auto authority = url.substr(scheme_end + 3, url.find_first_of("/?#", scheme_end + 3) - (scheme_end + 3));
  if (authority.find('@') != std::string_view::npos) return false;
  if (parts->scheme == "https") return true;
  const auto base = context::app_api_base_url();
  // With no app-service address known, nothing but https is accepted.
  if (!base) return false;
  auto base_parts = net::parse_url(*base);
  return base_parts && is_loopback_host(base_parts->host) && parts->scheme == "http";
}

// The sentence to report after the bytes did not arrive, with the listing removed where it can be.
std::string remove_failed_listing(shell::App& app, std::string sentence, const Json& data) {
  // Without an object holding a text id there is nothing to delete by, and the sentence goes back
  // unchanged.
  if (!data.is_object()) return sentence;
  const auto id = data.find("id");
  if (id == data.end() || !id->is_string()) return sentence;
  // Refers into `data`, which must stay unmoved until this function is done.
  const auto& file_id = id->get_ref<const std::string&>();
  auto removed = api::relay(app, Method::del, route("v1/files/{}", route_id("file", file_id)));
  if (removed) return sentence;
  log::warn(fmt::format("file {}: upload failed and its listing could not be removed: {}", file_id,
                        removed.error().message));
  return fmt::format("{} — and its empty listing could not be removed ({}); delete it from the files list", sentence,
                     removed.error().message);
}

}  // namespace

Result<Json> create_row_file_listing(shell::App& app, std::string_view key, std::string_view row_id,
                                     std::string name, std::string content_type, std::string document_type,
                                     int64_t size_bytes) {
  Json body = Json::object({{"name", std::move(name)},
                            {"contentType", std::move(content_type)},
                            {"sizeBytes", size_bytes},
                            {"documentType", std::move(document_type)}});
  return api::relay(app, Method::post,
                    route("v1/definitions/{}/rows/{}/files", route_key("definition", key), route_id("row", row_id)),
                    std::move(body));
}

ListingUpload upload_url_from_answer(const Json& answer) {
  // An answer that is not an object leaves null data and no address, which the caller treats as a
  // listing without an upload.
  ListingUpload out{nullptr, std::nullopt};
  if (!answer.is_object()) return out;
  if (const auto data = answer.find("data"); data != answer.end()) out.data = *data;
  if (const auto url = answer.find("uploadUrl"); url != answer.end() && url->is_string()) {
    const auto& text = url->get_ref<const std::string&>();
    if (text.starts_with("http")) out.upload_url = text;
  }
  return out;
}

// Nothing is created on the platform until the file has decoded, so a damaged file leaves no
// listing behind.
Result<Json> upload_file_to_row(shell::App& app, std::string_view key, std::string_view row_id,
                                const records::PickedFile& file, std::string_view document_type) {
  auto bytes = decode_base64(file.data_b64);
  if (!bytes) return fail(fmt::format("{} did not arrive intact — try again", file.name));
  std::string content_type(text::trim_white_space(file.mime));
  if (content_type.empty()) content_type = "application/octet-stream";
  auto answer = create_row_file_listing(app, key, row_id, file.name, content_type, std::string(document_type),
                                        static_cast<int64_t>(bytes->size()));
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto listing = upload_url_from_answer(*answer);
  // With no address to send to, the listing's data is returned as the result and the bytes are not
  // sent.
  if (!listing.upload_url) return std::move(listing.data);
  // Starts out as the failure, so a refused address takes the same path through the listing's
  // removal as a failed upload.
  Result<void> sent = fail("The upload address the platform gave is not one this app sends files to.");
  if (upload_address_allowed(*listing.upload_url))
    sent = api::upload_to_file_store(std::move(*bytes), *listing.upload_url, content_type);
  // The removal reads the id from the listing's data, so that data is moved out only after this
  // line.
  if (!sent) return fail(remove_failed_listing(app, std::move(sent.error().message), listing.data));
  return std::move(listing.data);
}

}  // namespace vantrel::features::files
