#pragma once

// Documents behind links into the platform's document store: the preview fetch, and the policy for
// links to a document's extracted text (which hosts hold it, which redirects are followed). The
// messaging area's extracted-text fetch builds on the policy.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "net/url_parts.hpp"
#include "records/engine.hpp"

namespace vantrel::features::files {

inline constexpr std::uint64_t kDocumentMaxBytes = 41'943'040;

// A fetched document for a preview: its media type and its bytes in base64.
struct DocumentBytes {
  std::string mime;
  std::string base64;
};
VANTREL_RECORD(DocumentBytes, "DocumentBytes", field("mime", &R::mime), field("base64", &R::base64))

// GET of an https link, without the session's token or the application's headers, under the link
// policy (every redirect checked again), 30 seconds and the 40 MiB cap.
Result<DocumentBytes> fetch_document_bytes(std::string_view url);

// Success for an https link without credentials on a host that stores document text; else the sentence.
Result<void> check_extracted_text_url(std::string_view link);

// Google Cloud Storage's API host or a subdomain of it, its browser-download host, Drive's web host, or
// a subdomain of Google's user-content domain; byte for byte.
bool is_document_text_host(std::string_view host);

// Whether an extracted-text fetch follows a redirect to `target`, given how many addresses it has
// requested so far (the first included): https, a document-text host, and at most four redirects.
bool document_text_redirect_rule(const net::UrlParts& target, std::size_t requested);

}  // namespace vantrel::features::files
