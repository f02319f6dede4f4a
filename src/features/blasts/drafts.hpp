#pragma once

// The platform's message drafts: texts it has prepared for a record, some written by its assistant,
// waiting for someone to approve, edit or cancel them before they go out.

#include <optional>
#include <string>

#include "api/relay.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/command_table.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::features::blasts {

// Listing all message drafts, and listing, editing, approving and cancelling the SMS drafts.
api::PassedOn app_list_message_drafts(shell::App& app, std::optional<std::string> status,
                                     std::optional<std::string> channel);
struct SmsDraft {
  std::string id;
  std::string toNumber;
  std::string fromNumber;
  std::string message;
  std::string status;
  bool aiGenerated = false;
  std::string entity;
  std::string createdAt;
};
VANTREL_RECORD(SmsDraft, "SmsDraft", field("id", &R::id), field("toNumber", &R::toNumber),
               field("fromNumber", &R::fromNumber), field("message", &R::message),
               field("status", &R::status), field("aiGenerated", &R::aiGenerated),
               field("entity", &R::entity), field("createdAt", &R::createdAt))

Result<std::vector<SmsDraft>> list_sms_drafts(std::optional<std::string> status, shell::App& app);
Result<SmsDraft> update_sms_draft(std::string id, std::string message, std::optional<std::string> fromNumber,
                                  shell::App& app);
Result<SmsDraft> approve_sms_draft(std::string id, shell::App& app);
Result<SmsDraft> cancel_sms_draft(std::string id, shell::App& app);

}  // namespace vantrel::features::blasts
