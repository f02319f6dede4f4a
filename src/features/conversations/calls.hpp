#pragma once

// Phone numbers as people type them, and calls as the interface lists them.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "records/call_logs.hpp"

namespace vantrel::features::conversations {

// A typed number normalised for calling: a typed "+" keeps every digit; 10 digits get "+1"; 11
// digits starting with 1 get "+"; anything from a letter on is dropped; fewer than 7 digits: none.
std::optional<std::string> dialable_number(std::string_view typed);

// "zoomphonecall://{number}" for 7 to 15 digits, with a leading "+" kept and separators dropped.
Result<std::string> zoom_dial_link(std::string_view typed);

// Inbound calls put the contact on the caller's side, every other call on the callee's.
records::CallEntry call_entry_from_log(const records::AppCallLogEntry& entry);

}  // namespace vantrel::features::conversations
