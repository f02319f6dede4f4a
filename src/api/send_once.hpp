#pragma once

// The one app-service send that bypasses the shared request step: for the platform calls the client
// must never repeat on its own and whose answer is read whatever its status.

#include "api/app_request.hpp"

namespace vantrel::api {

// Sends once, with no retry and no request log line: the answer whatever its status, or the sentence
// for no answer.
ApiResult<net::Response> send_app_request_once(AppRequest request);

}  // namespace vantrel::api
