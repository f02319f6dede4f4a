#pragma once

// A board's columns and the grants of a page: read from the platform's answers by the page commands
// and by the boards area.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "records/engine.hpp"

namespace vantrel::records {

// One choice of a choice column.
struct BoardColumnOption {
  std::string id;
  std::string value;
  std::string label;
  std::string tone;
  std::string groupLabel;
  int32_t position = 0;
};
VANTREL_RECORD(BoardColumnOption, "BoardColumnOption", field("id", &R::id), field("value", &R::value),
               field("label", &R::label), field("tone", &R::tone),
               field("groupLabel", &R::groupLabel).or_default(), field("position", &R::position))

// A column of a board. Its defaults are filled in when absent, but null is refused for every member.
struct BoardColumn {
  std::string id;
  std::string label;
  std::string kind;
  int32_t position = 0;
  std::string calculation;
  std::map<std::string, Json> config;
  std::vector<BoardColumnOption> options;
  bool starred = false;
};
VANTREL_RECORD(BoardColumn, "BoardColumn", field("id", &R::id), field("label", &R::label),
               field("kind", &R::kind), field("position", &R::position),
               field("calculation", &R::calculation).or_default(), field("config", &R::config).or_default(),
               field("options", &R::options).or_default(), field("starred", &R::starred).or_default())

// One member's access level on a page.
struct BoardGrant {
  std::string accountId;
  std::string email;
  std::string level;
  std::string since;
};
VANTREL_RECORD(BoardGrant, "BoardGrant", field("accountId", &R::accountId), field("email", &R::email),
               field("level", &R::level), field("since", &R::since))

}  // namespace vantrel::records
