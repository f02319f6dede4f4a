#pragma once

// Who may see and who may edit each column of a page.

#include <string>
#include <vector>

#include "records/engine.hpp"

namespace vantrel::records {

// A set of members: `mode` says how it is chosen (the platform's word, passed through).
struct ColumnAudience {
  std::string mode;
  std::vector<std::string> roles;
  std::vector<std::string> teamIds;
  std::vector<std::string> accountIds;
};
VANTREL_RECORD(ColumnAudience, "ColumnAudience", field("mode", &R::mode),
               field("roles", &R::roles).or_default(), field("teamIds", &R::teamIds).or_default(),
               field("accountIds", &R::accountIds).or_default())

struct ColumnPolicy {
  std::string columnId;
  ColumnAudience visibleTo;
  ColumnAudience editableBy;
  std::string updatedBy;
  std::string updatedAt;
};
VANTREL_RECORD(ColumnPolicy, "ColumnPolicy", field("columnId", &R::columnId),
               field("visibleTo", &R::visibleTo), field("editableBy", &R::editableBy),
               field("updatedBy", &R::updatedBy).or_default(), field("updatedAt", &R::updatedAt).or_default())

struct ColumnPolicyList {
  std::vector<ColumnPolicy> policies;
};
VANTREL_RECORD(ColumnPolicyList, "ColumnPolicyList", field("policies", &R::policies).or_default())

// What the page's policies mean for the signed-in member: column ids.
struct EffectiveColumnPolicy {
  std::vector<std::string> hidden;
  std::vector<std::string> readOnly;
};
VANTREL_RECORD(EffectiveColumnPolicy, "EffectiveColumnPolicy", field("hidden", &R::hidden).or_default(),
               field("readOnly", &R::readOnly).or_default())

}  // namespace vantrel::records

VANTREL_RECORD_EXTERN(vantrel::records::ColumnAudience)
VANTREL_RECORD_EXTERN(vantrel::records::ColumnPolicy)
VANTREL_RECORD_EXTERN(vantrel::records::ColumnPolicyList)
VANTREL_RECORD_EXTERN(vantrel::records::EffectiveColumnPolicy)
