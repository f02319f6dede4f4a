#pragma once

#include "features/blasts/retarget.hpp"
#include "shell/command_table.hpp"

namespace vantrel::features::blasts {

// Sending a follow-up text to part of an earlier blast's audience.
Result<RetargetSendSummary> send_blast_retarget(int64_t id, std::string target,
                                                std::optional<std::string> messageBody,
                                                std::optional<Json> options, shell::App& app);

}  // namespace vantrel::features::blasts
