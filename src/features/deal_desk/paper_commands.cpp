/*
 * Carries the interface's commands on a deal's papers to the platform: rendering and listing
 * documents, creating contracts and acting on them, sending papers out for signature, and reading
 * back the signed result. A command first refuses input it can judge by itself, then builds its
 * route and, for a post, a JSON body, and sends both through deal_desk_get or deal_desk_post.
 * Where a record comes back, read_shape turns the answer into it; the commands returning
 * Result<void> look only at whether the request failed. Nothing is kept between calls: the App
 * reference is passed through to the request helpers.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "features/deal_desk/bodies.hpp"
#include "features/deal_desk/desk_commands.hpp"
#include "features/deal_desk/documents.hpp"
#include "features/deal_desk/frame.hpp"
#include "features/deal_desk/json_helpers.hpp"
#include "features/deal_desk/mappers.hpp"
#include "features/deal_desk/offer_inputs.hpp"
#include "shell/arguments.hpp"

namespace vantrel::features::deal_desk {

namespace {

using records::ExecutedDocument;
using records::RenderedPaper;
using records::SignatureRequest;
using shell::App;

// Words are compared exactly, so "Manual" or " manual" is refused. Keep the count in the type
// equal to the number of words: a spare slot would hold an empty string_view, and one_of would
// then accept an empty word.
constexpr std::array<std::string_view, 5> kSigningMethods{"docusign", "hellosign", "pandadoc", "manual", "internal"};
constexpr std::array<std::string_view, 4> kSignerRoles{"merchant", "broker", "lender", "guarantor"};

// The length is deduced, so the five-word and the four-word list share one template. An empty word
// matches nothing as long as no list holds one.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The suffix is joined to the pattern before the id is filled in: "remind" gives
// v1/signing-requests/{}/remind, with the one placeholder left for the request id. A suffix with a
// placeholder of its own would need a second value in the list.
Route signing_request_route(std::string_view suffix_pattern, std::string_view request_id) {
  // The suffix is copied into a std::string because operator+ does not join a std::string and a
  // std::string_view here.
  return make_route(std::string("v1/signing-requests/{}/") + std::string(suffix_pattern),
                    {route_id("signature request", request_id)});
}

}  // namespace

Result<RenderedPaper> render_deal_document(std::string id, std::string kind, std::optional<std::string> template_id,
                                           shell::TextMap terms, App& app) {
  // The trimmed text is both the test and the value sent, so the raw kind never reaches the body.
  // A blank kind is refused before any request is made.
  const auto trimmed_kind = text::trimmed_or_none(kind);
  if (!trimmed_kind) return fail("Name the kind of document to render.");
  Json body = Json::object();
  body["kind"] = *trimmed_kind;
  put_nonblank_str(body, "templateId", template_id);
  // When no usable term is left, the `terms` key is left out altogether instead of being sent as
  // an empty object.
  if (auto cleaned = nonblank_text_object(terms)) body["terms"] = std::move(*cleaned);
  return read_shape<RenderedPaper>(
      deal_desk_post(app, deal_row_route("contract/documents", route_id("deal", id)), std::move(body)),
      Shape::document);
}

Result<std::vector<RenderedPaper>> list_deal_documents(std::string id, App& app) {
  return read_shape<std::vector<RenderedPaper>>(
      deal_desk_get(app, deal_row_route("contract/documents", route_id("deal", id))), Shape::document);
}

// Checks the method and the whole signer list before posting, so one bad signer means nothing is
// sent for the others either. The method, names and roles serve these checks only; the body
// carries the action, the offer and the signers' emails.
Result<void> create_deal_contract(std::string id, std::optional<std::string> offer_id,
                                  std::optional<int64_t> /*submission_id*/, std::string signing_method,
                                  std::optional<std::string> /*document_url*/,
                                  std::vector<records::ContractSignerInput> signers, App& app) {
  if (!one_of(kSigningMethods, signing_method)) return fail("That signing method does not exist.");
  Json emails = Json::array();
  for (const auto& signer : signers) {
    // Trimming is for the test only: a name of three spaces counts as missing.
    if (text::trim_white_space(signer.name).empty() || text::trim_white_space(signer.email).empty())
      return fail("Every signer needs a name and an email.");
    // Checked after the name and email, so a signer with several faults is reported for the
    // missing text first. The first failing signer ends the loop.
    if (!one_of(kSignerRoles, signer.role)) return fail("That signer role does not exist.");
    emails.push_back(signer.email);
  }
  Json body = Json::object();
  body["action"] = "create";
  put_nonblank_str(body, "offerRowId", offer_id);
  body["signers"] = std::move(emails);
  // The answer's content is dropped. The error is moved into std::unexpected because a
  // Result<void> cannot be returned from an answer that carries Json.
  auto answer = deal_desk_post(app, deal_row_route("contract", route_id("deal", id)), std::move(body));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

// The recipient's phone, the channels and the e-mail's subject and body are read and not sent: the
// contract route takes the action and the people only.
Result<void> deal_contract_action(std::string contract_id, std::string action, std::optional<std::string> reason,
                                  std::optional<std::string> recipient_name, std::optional<std::string> recipient_email,
                                  std::optional<std::string> /*recipient_phone*/,
                                  std::optional<std::vector<std::string>> /*channels*/,
                                  std::optional<std::string> /*email_subject*/,
                                  std::optional<std::string> /*email_body*/, std::optional<std::string> signer_name,
                                  std::optional<std::string> signer_email, App& app) {
  // Compares the interface's own word, before contract_action_word translates it, so this test
  // must keep the interface's spelling. A missing email and a blank one are refused alike.
  if (action == "record-signature" && !text::trimmed_or_none(signer_email))
    return fail("Recording a signature needs the signer's email.");
  // What is posted is the translated word, not `action` itself. An action without a translation
  // stops here, before a body is built.
  const auto word = contract_action_word(action);
  if (!word) return fail("That contract action does not exist.");
  Json body = Json::object();
  body["action"] = *word;
  // These five texts are offered to the body whatever the action is; no action filters out the
  // ones it has no use for.
  put_nonblank_str(body, "reason", reason);
  put_nonblank_str(body, "recipientName", recipient_name);
  put_nonblank_str(body, "recipientEmail", recipient_email);
  put_nonblank_str(body, "signerName", signer_name);
  put_nonblank_str(body, "signerEmail", signer_email);
  auto answer = deal_desk_post(app, deal_row_route("contract", route_id("contract", contract_id)), std::move(body));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

Result<SignatureRequest> send_contract_for_signature(std::string id, std::optional<std::string> document_id,
                                                     std::optional<std::string> expires_at,
                                                     std::optional<std::string> message, shell::TextMap names,
                                                     App& app) {
  // Starting from an object matters when no option is given: a default-constructed Json would be
  // null, while this one goes out as {}.
  Json body = Json::object();
  put_nonblank_str(body, "documentId", document_id);
  put_nonblank_str(body, "expiresAt", expires_at);
  put_nonblank_str(body, "message", message);
  if (auto cleaned = nonblank_text_object(names)) body["names"] = std::move(*cleaned);
  return read_shape<SignatureRequest>(
      deal_desk_post(app, deal_row_route("contract/send", route_id("deal", id)), std::move(body)), Shape::envelope);
}

// The same Shape serves one request and a list of them; the type given to read_shape makes the
// difference.
Result<std::vector<SignatureRequest>> list_signature_requests(std::string id, App& app) {
  return read_shape<std::vector<SignatureRequest>>(
      deal_desk_get(app, deal_row_route("contract/signature-requests", route_id("deal", id))), Shape::envelope);
}

// Picks one text out of the answer by hand instead of going through read_shape. An answer that is
// no object, has no `html`, or has one that is not text ends in the same error; an empty `html`
// text still counts as success.
Result<std::string> read_signed_contract(std::string id, std::string request_id, App& app) {
  // The deal id fills the row's place in the route, and the extra list fills the placeholder
  // inside the suffix.
  auto answer = deal_desk_get(app, deal_row_route("contract/signature-requests/{}/document", route_id("deal", id),
                                                  {route_id("signature request", request_id)}));
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->is_object()) {
    const auto html = answer->find("html");
    if (html != answer->end() && html->is_string()) return html->get<std::string>();
  }
  return fail("the signed contract came back without its words");
}

// `signers` goes to the platform as the interface built it; the platform owns its rules.
Result<SignatureRequest> request_document_signature(std::string document_id, Json signers,
                                                    std::optional<std::string> expires_at,
                                                    std::optional<std::string> message, bool sequential,
                                                    bool include_workspace_signer, App& app) {
  Json body = Json::object();
  body["signers"] = std::move(signers);
  put_nonblank_str(body, "expiresAt", expires_at);
  put_nonblank_str(body, "message", message);
  // Both flags are written even when false, so the platform gets an explicit choice and not a
  // missing key.
  body["sequential"] = sequential;
  body["includeWorkspaceSigner"] = include_workspace_signer;
  return read_shape<SignatureRequest>(
      deal_desk_post(app, route("v1/documents/{}/signing", route_id("document", document_id)), std::move(body)),
      Shape::envelope);
}

// Takes the definition as well as the row, so it is not tied to deals. The two values fill the
// placeholders in order: definition first, then row.
Result<std::vector<SignatureRequest>> list_record_signing_requests(std::string definition_key, std::string row_id,
                                                                   App& app) {
  return read_shape<std::vector<SignatureRequest>>(
      deal_desk_get(app, route("v1/definitions/{}/rows/{}/signing", route_key("definition", definition_key),
                               route_id("row", row_id))),
      Shape::envelope);
}

// A reminder has no options, so an empty object is posted.
Result<SignatureRequest> remind_signing_request(std::string request_id, App& app) {
  return read_shape<SignatureRequest>(
      deal_desk_post(app, signing_request_route("remind", request_id), Json::object()), Shape::envelope);
}

// The reason is optional; without one the cancellation is still posted.
Result<SignatureRequest> cancel_signing_request(std::string request_id, std::optional<std::string> reason, App& app) {
  Json body = Json::object();
  put_nonblank_str(body, "reason", reason);
  return read_shape<SignatureRequest>(deal_desk_post(app, signing_request_route("cancel", request_id), std::move(body)),
                                      Shape::envelope);
}

Result<ExecutedDocument> read_executed_document(std::string request_id, App& app) {
  return read_shape<ExecutedDocument>(deal_desk_get(app, signing_request_route("executed", request_id)),
                                      Shape::executed_document);
}

// Never fails on the answer's shape: anything but a list of events is no events.
Result<Json> list_contract_signing_events(std::string contract_id, App& app) {
  // A failed request is still an error; only the content of a successful answer is treated
  // leniently.
  auto answer = deal_desk_get(app, deal_row_route("signing-events", route_id("contract", contract_id)));
  // Can be returned as it stands because the answer already has this function's result type.
  if (!answer) return answer;
  Json rows = Json::array();
  // The array test must come first, since iterating a JSON object would walk its member values as
  // if they were events. Events that signing_event_row gives no row for are skipped, so the result
  // can be shorter than the answer; the order is kept.
  if (answer->is_array())
    for (const auto& event : *answer)
      if (auto row = signing_event_row(event)) rows.push_back(std::move(*row));
  return rows;
}

}  // namespace vantrel::features::deal_desk
