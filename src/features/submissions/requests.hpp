#pragma once

// The record-transition request that the offer actions of other areas send with a body they build.
// (An integration's settings are saved with workspace::put_integration.)

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::features::submissions {

// POST v1/definitions/{key}/rows/{row}/transition with the body as it is (null included), sent once;
// the answer whole. A blank key or row is refused before anything is sent.
Result<Json> post_row_transition(shell::App& app, std::string_view key, std::string_view row_id, Json body);

}  // namespace vantrel::features::submissions
