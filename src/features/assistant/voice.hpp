#pragma once

// The assistant's voice and history requests: one JSON request each, passed through both ways, with
// their own time limits, size limits and sentences.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/app.hpp"

namespace vantrel::features::assistant {

// A trace id as the history hands it out: 36 characters, each a hexadecimal digit or "-".
bool is_trace_id(std::string_view id);

// Hands a voice connection offer to the platform and answers its connection answer.
Result<Json> ulo_voice(Json payload, shell::App& app);
// Saves a batch of voice events to the assistant's history and answers the receipt.
Result<Json> ulo_voice_events(Json payload, shell::App& app);
// The list of traces, or the events of one trace.
Result<Json> ulo_trace_read(std::optional<std::string> trace_id, std::optional<int64_t> after,
                            std::optional<std::string> before, shell::App& app);

}  // namespace vantrel::features::assistant
