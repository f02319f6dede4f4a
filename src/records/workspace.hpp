/*
 * Declares plain records and, in the VANTREL_RECORD line after each, the keys they are read from.
 * The directory entry and the facility must come complete, while a workflow and its list accept
 * missing keys.
 */
#pragma once

// Workspace administration and workflows: the agents directory, a converted facility, and the
// platform's workflows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "records/engine.hpp"

namespace vantrel::records {

struct AgentDirectoryEntry {
  std::string id;
  std::string name;
  std::string email;
  std::string role;
};
// No field has or_default, so an entry without its role, say, is refused and not read with an
// empty one.
VANTREL_RECORD(AgentDirectoryEntry, "AgentDirectoryEntry", field("id", &R::id), field("name", &R::name),
               field("email", &R::email), field("role", &R::role))

struct ConvertedFacility {
  std::string id;
  std::string name;
};
VANTREL_RECORD(ConvertedFacility, "ConvertedFacility", field("id", &R::id), field("name", &R::name))

// `definition` is the workflow's step graph, kept as sent (null included).
struct AppWorkflow {
  int64_t id = 0;
  std::string key;
  std::string name;
  std::string description;
  std::string status;
  int64_t version = 0;
  Json definition;
  std::string updatedAt;
};
// Every field has a default: a workflow sent without id and version reads with 0 for both.
VANTREL_RECORD(AppWorkflow, "AppWorkflow", field("id", &R::id).or_default(),
               field("key", &R::key).or_default(), field("name", &R::name).or_default(),
               field("description", &R::description).or_default(), field("status", &R::status).or_default(),
               field("version", &R::version).or_default(), field("definition", &R::definition).or_default(),
               field("updatedAt", &R::updatedAt).or_default())

struct AppWorkflowList {
  std::vector<AppWorkflow> workflows;
};
// An answer without the workflows key reads as an empty list.
VANTREL_RECORD(AppWorkflowList, "AppWorkflowList", field("workflows", &R::workflows).or_default())

}  // namespace vantrel::records
