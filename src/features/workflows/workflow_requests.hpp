#pragma once

// One workflow request whose answer is a workflow, handed to the builder as its graph.

#include <optional>

#include "api/relay.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/app.hpp"

namespace vantrel::features::workflows {

// Sends the request and reads the answer's workflow (the `workflow` member of `data` when it has one,
// null included, else `data` itself) into the builder's workflow, with the answer's `problems` as they
// came and a non-null `publishedDefinition` as `published_definition` in graph form. An answer that
// is no workflow fails with the workflows service's shape sentence.
Result<Json> send_workflow_request(shell::App& app, api::Method method, const Route& route,
                                   std::optional<Json> body = std::nullopt);

}  // namespace vantrel::features::workflows
