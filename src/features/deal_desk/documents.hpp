/*
 * Describes signing requests, their signers, executed documents and rendered papers as plain
 * structs, each paired with a field list that maps JSON keys to members. The record engine works
 * from those lists, so a member added to a struct alone is neither read nor written. A request
 * holds its signers as nested records. Times are kept as text and are not parsed here.
 */
#pragma once

// Electronic signing and generated contract documents. Each is read from the platform and
// written to the interface unchanged, every key present.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/engine.hpp"

namespace vantrel::records {

// The optional times record what has happened so far: a signer who has opened the document but not
// signed has viewedAt and no signedAt.
struct SignatureSigner {
  std::string id;
  std::string email;
  std::string name;
  std::string role;
  int64_t order = 0;
  std::string status;
  std::optional<std::string> viewedAt;
  std::optional<std::string> signedAt;
  std::optional<std::string> declinedAt;
  // Falls back to empty text, so use signedAt, not this, to tell whether the signer has signed.
  std::string typedName;
  std::string declineReason;
  std::optional<std::string> remindedAt;
  int64_t reminderCount = 0;
  bool blocked = false;
};
// Members marked or_default may fall back to their initial value, such as 0 for order or false for
// blocked. The id, email, name and status have no such mark, and the optional times need none
// because they can be empty.
VANTREL_RECORD(SignatureSigner, "SignatureSigner", field("id", &R::id), field("email", &R::email),
               field("name", &R::name), field("role", &R::role).or_default(),
               field("order", &R::order).or_default(), field("status", &R::status),
               field("viewedAt", &R::viewedAt), field("signedAt", &R::signedAt),
               field("declinedAt", &R::declinedAt), field("typedName", &R::typedName).or_default(),
               field("declineReason", &R::declineReason).or_default(), field("remindedAt", &R::remindedAt),
               field("reminderCount", &R::reminderCount).or_default(),
               field("blocked", &R::blocked).or_default())

struct SignatureRequest {
  std::string id;
  std::string dealId;
  std::string rowId;
  std::string purpose;
  std::string documentId;
  std::string documentTitle;
  std::string status;
  // A number, unlike the record's other ids, which are text.
  int64_t createdBy = 0;
  std::string createdAt;
  std::string expiresAt;
  std::optional<std::string> completedAt;
  std::optional<std::string> cancelledAt;
  // Plain text with a fallback, so an empty reason does not mean the request is still open;
  // cancelledAt tells that.
  std::string cancelledReason;
  std::string signingOrder;
  std::string message;
  // Each entry goes through SignatureSigner's own field list above, and the fallback is an empty
  // list.
  std::vector<SignatureSigner> signers;
};
// The expiry is unmarked and not optional, so a request is expected to carry one, while completion
// and cancellation may be absent.
VANTREL_RECORD(SignatureRequest, "SignatureRequest", field("id", &R::id), field("dealId", &R::dealId),
               field("rowId", &R::rowId).or_default(), field("purpose", &R::purpose).or_default(),
               field("documentId", &R::documentId), field("documentTitle", &R::documentTitle),
               field("status", &R::status), field("createdBy", &R::createdBy),
               field("createdAt", &R::createdAt), field("expiresAt", &R::expiresAt),
               field("completedAt", &R::completedAt), field("cancelledAt", &R::cancelledAt),
               field("cancelledReason", &R::cancelledReason).or_default(),
               field("signingOrder", &R::signingOrder).or_default(),
               field("message", &R::message).or_default(), field("signers", &R::signers).or_default())

struct ExecutedDocument {
  std::string requestId;
  std::string title;
  std::string html;
  std::string filename;
  std::string contentType;
  std::string executedAt;
};
// No member has a fallback or is optional: a document without its html or file name is not a
// usable record.
VANTREL_RECORD(ExecutedDocument, "ExecutedDocument", field("requestId", &R::requestId),
               field("title", &R::title), field("html", &R::html), field("filename", &R::filename),
               field("contentType", &R::contentType), field("executedAt", &R::executedAt))

// `substitutions` is held in key order and written so, whatever order the platform sent.
struct RenderedPaper {
  std::string id;
  std::string rowId;
  std::string kind;
  std::string templateId;
  // Kept beside templateId so that a paper still names the template version it was rendered from.
  int64_t templateVersion = 0;
  std::string title;
  std::string body;
  std::string bodyFormat;
  std::map<std::string, std::string> substitutions;
  int64_t renderedBy = 0;
  std::string renderedAt;
};
// Only the substitutions have a fallback, so a paper rendered without any reads as an empty map.
VANTREL_RECORD(RenderedPaper, "RenderedPaper", field("id", &R::id), field("rowId", &R::rowId),
               field("kind", &R::kind), field("templateId", &R::templateId),
               field("templateVersion", &R::templateVersion), field("title", &R::title),
               field("body", &R::body), field("bodyFormat", &R::bodyFormat),
               field("substitutions", &R::substitutions).or_default(), field("renderedBy", &R::renderedBy),
               field("renderedAt", &R::renderedAt))

}  // namespace vantrel::records

// Each line here has its instantiation in documents.cpp, so a new record needs a line in both
// places.
VANTREL_RECORD_EXTERN(vantrel::records::SignatureSigner)
VANTREL_RECORD_EXTERN(vantrel::records::SignatureRequest)
VANTREL_RECORD_EXTERN(vantrel::records::ExecutedDocument)
VANTREL_RECORD_EXTERN(vantrel::records::RenderedPaper)
