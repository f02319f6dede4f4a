#pragma once

// The routes and bodies of the assistant's memories, sessions and transcripts. Values are trimmed of
// Unicode white space and then encoded with only letters, digits and "-._~" kept, in the route and in
// the query alike.

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/url.hpp"

namespace vantrel::features::assistant {

// {"kind", "text"} of the input when they are strings; everything else is dropped.
Json ulo_memory_body(const Json& input);

// "v1/ulo/memories/{id}"; a blank id is refused with "That memory id is empty.".
Route ulo_memory_path(std::string_view id);
// "v1/ulo/sessions/{id}"; a blank id is refused with "That session id is empty.".
Route ulo_session_path(std::string_view id);
// "v1/ulo/sessions", narrowed to a record when one is given.
Route ulo_sessions_route(std::string_view record);
// "v1/ulo/threads" with the query's filters in their fixed order; a "stats" mode is refused.
Result<Route> ulo_transcripts_route(const Json& query);

}  // namespace vantrel::features::assistant
