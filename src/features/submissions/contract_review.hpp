#pragma once

// The preview and polish of a record's contract request. Their 422 answer lists validation issues
// that the interface shows beside the fields, so this sender reads a failed answer itself instead of
// turning every non-2xx status into a sentence.

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/url.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::features::submissions {

// POST of the body, sent once (never retried). A 2xx answer must be JSON ("Unexpected contract review
// response" otherwise, an empty body included); a 422 with well-formed issues gives them as the result;
// any other failed answer is logged and gives the client's sentence.
Result<Json> send_contract_review_request(shell::App& app, const Route& route, Json body);

}  // namespace vantrel::features::submissions
