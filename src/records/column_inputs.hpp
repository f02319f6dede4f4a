#pragma once

// Columns the interface adds or changes. Read from command arguments only; the commands build their
// request bodies from the fields that are present.

#include <cstdint>
#include <optional>
#include <string>

#include "records/engine.hpp"

namespace vantrel::records {

// The changes to one column; a field that is none is not sent, so `config` cannot be cleared to null.
struct ColumnPatch {
  std::optional<std::string> label;
  std::optional<bool> defaultEnabled;
  std::optional<int32_t> minWidth;
  std::optional<bool> alignEnd;
  std::optional<Json> config;
  std::optional<bool> starred;
};
VANTREL_RECORD(ColumnPatch, "ColumnPatch", field("label", &R::label),
               field("defaultEnabled", &R::defaultEnabled), field("minWidth", &R::minWidth),
               field("alignEnd", &R::alignEnd), field("config", &R::config), field("starred", &R::starred))

struct NewColumn {
  std::string label;
  std::string kind;
  std::optional<std::string> source;
  std::optional<int32_t> priority;
  std::optional<int32_t> minWidth;
  std::optional<bool> alignEnd;
  std::optional<Json> config;
};
VANTREL_RECORD(NewColumn, "NewColumn", field("label", &R::label), field("kind", &R::kind),
               field("source", &R::source), field("priority", &R::priority), field("minWidth", &R::minWidth),
               field("alignEnd", &R::alignEnd), field("config", &R::config))

// A column of a board being created; `kind` and `label` go to the platform unchecked.
struct NewBoardColumn {
  std::string label;
  std::string kind;
};
VANTREL_RECORD(NewBoardColumn, "NewBoardColumn", field("label", &R::label), field("kind", &R::kind))

}  // namespace vantrel::records

VANTREL_RECORD_EXTERN(vantrel::records::ColumnPatch)
VANTREL_RECORD_EXTERN(vantrel::records::NewColumn)
VANTREL_RECORD_EXTERN(vantrel::records::NewBoardColumn)
