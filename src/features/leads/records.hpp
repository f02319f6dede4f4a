#pragma once

// The records the leads commands answer with: a page of leads and a call script.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "features/definitions/definitions.hpp"
#include "records/engine.hpp"

namespace vantrel::features::leads {

// The definition every lead command reads and writes.
inline constexpr std::string_view kLeads = "leads";

struct LeadPage {
  std::vector<definitions::Lead> leads;
  int64_t total = 0;
  bool hasNext = false;
};
VANTREL_RECORD(LeadPage, "LeadPage", field("leads", &R::leads), field("total", &R::total),
               field("hasNext", &R::hasNext))

// One call script of a page. Read strictly: the required keys must all be there, the optional texts
// may be absent but not null, and the three timestamps may be left off the end of the array form. The
// content (`brief`, `spine`, `branches`) is the interface's and passes through untouched.
struct AppCallScript {
  int64_t id = 0;
  std::string definitionKey;
  std::string kind;
  std::string scope;
  std::string rowId;
  std::string statusValue;
  std::string name;
  Json brief;
  Json spine;
  Json branches;
  std::string generator;
  std::string model;
  int32_t version = 0;
  std::optional<std::string> retiredAt;
  std::optional<std::string> createdAt;
  std::optional<std::string> updatedAt;
};
VANTREL_RECORD(AppCallScript, "AppCallScript", field("id", &R::id), field("definitionKey", &R::definitionKey),
               field("kind", &R::kind), field("scope", &R::scope), field("rowId", &R::rowId).or_default(),
               field("statusValue", &R::statusValue).or_default(), field("name", &R::name),
               field("brief", &R::brief).or_default(), field("spine", &R::spine).or_default(),
               field("branches", &R::branches).or_default(), field("generator", &R::generator),
               field("model", &R::model).or_default(), field("version", &R::version),
               field("retiredAt", &R::retiredAt).or_default(), field("createdAt", &R::createdAt).or_default(),
               field("updatedAt", &R::updatedAt).or_default())

// The scripts list: `data` may be absent or null, which is no scripts.
struct AppCallScriptList {
  std::optional<std::vector<AppCallScript>> data;
};
VANTREL_RECORD(AppCallScriptList, "Data", field("data", &R::data))

}  // namespace vantrel::features::leads

VANTREL_RECORD_EXTERN(vantrel::features::leads::LeadPage)
VANTREL_RECORD_EXTERN(vantrel::features::leads::AppCallScript)
VANTREL_RECORD_EXTERN(vantrel::features::leads::AppCallScriptList)
