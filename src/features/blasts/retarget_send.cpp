/*
 * Provides the command that sends a retarget: it checks the audience word, builds the body, posts
 * it and condenses the decoded answer into a summary. Each failing step returns at once, so an
 * unknown word costs no request.
 */
#include "features/blasts/retarget_send.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "api/relay.hpp"
#include "core/text.hpp"
#include "features/blasts/retarget.hpp"
#include "records/blast_audience.hpp"
#include "records/envelopes.hpp"

namespace vantrel::features::blasts {
namespace {

using api::Method;

// Retargets always go out as texts, with no limit of their own.
Result<RetargetSendSummary> send_blast_retarget(int64_t id, std::string target,
                                                std::optional<std::string> messageBody,
                                                std::optional<Json> options, shell::App& app) {
  // Only the check counts here: the outcome list is discarded and the body carries the word
  // itself.
  if (auto audience = parse_retarget_audience(target); !audience)
    return std::unexpected(std::move(audience.error()));
  Json body = {{"medium", "sms"}, {"limit", 0}, {"target", target}};
  // Without a usable text the key is left out, not sent empty.
  if (auto message = text::trimmed_or_none(messageBody)) body["body"] = std::move(*message);
  if (options) {
    if (auto pacing = blast_pacing_body(*options)) body["pacing"] = std::move(*pacing);
  }
  auto answer = api::relay(app, Method::post, route("v1/sms-blasts/{}/retarget-send", id), std::move(body));
  if (!answer) return std::unexpected(std::move(answer.error()));
  // An empty answer is no retarget either: it gets the same shape sentence as any other.
  auto sent = records::from_value<records::Data<records::AppBlastRetarget>>(*answer);
  if (!sent) return fail(fmt::format("unexpected response shape: {}", sent.error().message));
  return retarget_view(sent->data);
}

}  // namespace

void register_retarget_send(shell::CommandTable& t) {
  // The names follow the order of the handler's parameters, so `app` comes last here.
  t.async("send_blast_retarget", send_blast_retarget, {"id", "target", "messageBody", "options", "app"});
}

}  // namespace vantrel::features::blasts
