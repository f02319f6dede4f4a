#pragma once

// Small readers and writers over the loosely typed JSON of the deal desk: optional texts in answers
// and bodies, a record's status, and a lifecycle record's history. None of them fails and none trims
// what it returns. Record readers and bodies all over the program rely on these exact rules.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json/values.hpp"

namespace vantrel::features::deal_desk {

using json::nonempty_str_field;
using json::put_nonblank_str;

// The record's `status` when it is a non-empty text; "none" otherwise (also for a status literally "none").
std::string status_or_none(const Json& record);

// The elements of the record's `history` array, in order; empty when there is no such array.
std::vector<Json> history_entries(const Json& record);

// The entries' `detail` objects merged: for each key, the non-null value of the entry nearest the start.
Json history_details(const std::vector<Json>& entries);

enum class Match { first, last };

// The `createdAt` of the first or last entry whose `action` is the text; with `first`, a first match
// without a time gives none even when later matches have one.
std::optional<std::string> history_time_of_action(const std::vector<Json>& entries, std::string_view action,
                                                  Match which);

}  // namespace vantrel::features::deal_desk
