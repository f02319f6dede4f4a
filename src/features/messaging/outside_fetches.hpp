#pragma once

// Content from outside links shown inline: a document's extracted text from the document store, and
// image previews from any https link. Both go through the one link policy of outside fetches.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vantrel::features::messaging {

// The hosts of the document store (host names as the URL parser gives them, lower case).
bool is_document_text_host(std::string_view host);
// None when the link (trimmed) is an https link without credentials to a document-store host;
// otherwise the sentence that says why not.
std::optional<std::string> check_extracted_text_url(std::string_view link);

Result<std::string> fetch_extracted_text(std::string url);
// "data:{type};base64,{bytes}".
Result<std::string> fetch_image_preview(std::string url);

}  // namespace vantrel::features::messaging
