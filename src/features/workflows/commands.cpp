#include "features/workflows/commands.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/relay.hpp"
#include "features/workflows/workflow_ids.hpp"

namespace vantrel::features::workflows {
namespace {

using api::Method;
using api::relay_data;
using shell::App;

constexpr std::array<std::string_view, 6> kRunStatuses = {"queued",    "running", "waiting",
                                                          "succeeded", "failed",  "cancelled"};

// The status is checked before the workflow id.
Result<Json> app_workflow_runs(std::optional<std::string> status, std::optional<std::string> workflow_id,
                               std::optional<uint32_t> limit, App& app) {
  if (status && std::find(kRunStatuses.begin(), kRunStatuses.end(), *status) == kRunStatuses.end()) {
    return fail("That is not a run status the engine has.");
  }
  std::optional<int64_t> workflow;
  if (workflow_id) {
    auto id = parse_workflow_id(*workflow_id);
    if (!id) return std::unexpected(id.error());
    workflow = *id;
  }
  return relay_data(
      app, Method::get,
      route("v1/workflows/runs").query("status", status).query("workflowId", workflow).query("limit", limit));
}

}  // namespace

void register_commands(shell::CommandTable& t) {
  t.async("app_workflow_runs", app_workflow_runs, {"status", "workflowId", "limit", "app"});
}

}  // namespace vantrel::features::workflows
