#pragma once

// A definition (one page of the workspace's record model) with its columns, statuses and saved
// views, as the platform describes it and as the interface receives it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "records/engine.hpp"

namespace vantrel::records {

struct DefinitionColumn {
  std::string id;
  std::string label;
  std::string kind;
  std::string source;  // the record field the column shows
  int32_t position = 0;
  bool defaultEnabled = false;
  int32_t priority = 0;
  int32_t minWidth = 0;
  bool alignEnd = false;
  std::string calculation;
  std::map<std::string, Json> config;
  bool starred = false;
  std::optional<std::vector<Json>> options;
};
VANTREL_RECORD(DefinitionColumn, "DefinitionColumn", field("id", &R::id), field("label", &R::label),
               field("kind", &R::kind), field("source", &R::source), field("position", &R::position),
               field("defaultEnabled", &R::defaultEnabled), field("priority", &R::priority),
               field("minWidth", &R::minWidth), field("alignEnd", &R::alignEnd),
               field("calculation", &R::calculation).or_default(), field("config", &R::config).or_default(),
               field("starred", &R::starred).or_default(),
               field("options", &R::options).or_default().omit_none())

struct DefinitionStatus {
  std::string id;
  std::string value;
  std::string label;
  std::string tone;
  std::string groupLabel;
  bool isTerminal = false;
  int32_t position = 0;
  bool isActive = true;
  std::optional<std::string> groupId;  // a status outside any group is written without the key
};
VANTREL_RECORD(DefinitionStatus, "DefinitionStatus", field("id", &R::id), field("value", &R::value),
               field("label", &R::label), field("tone", &R::tone), field("groupLabel", &R::groupLabel),
               field("isTerminal", &R::isTerminal), field("position", &R::position),
               field("isActive", &R::isActive).or_default(true),
               field("groupId", &R::groupId).or_default().omit_none())

struct DefinitionView {
  std::string id;
  std::string scope;
  std::optional<int64_t> crmUserId;  // written as null, not left out; required in the array form
  std::string key;
  std::string label;
  int32_t position = 0;
  Json filter;  // passed through; null is a value
  Json sort;
  std::vector<std::string> columnIds;
};
VANTREL_RECORD(DefinitionView, "DefinitionView", field("id", &R::id), field("scope", &R::scope),
               field("crmUserId", &R::crmUserId), field("key", &R::key), field("label", &R::label),
               field("position", &R::position), field("filter", &R::filter), field("sort", &R::sort),
               field("columnIds", &R::columnIds).or_default())

struct BoardDefinition {
  std::string id;
  std::string key;  // how pages, routes and other commands find the definition
  std::string name;
  std::string icon;
  std::string object;
  std::string pack;
  std::string templateKey;
  bool tagsEnabled = false;
  bool recordsEnabled = true;
  std::string view = "table";
  std::string purpose;
  std::string access = "write";
  int32_t position = 0;
  std::vector<DefinitionColumn> columns;
  std::vector<DefinitionStatus> statuses;
  std::vector<DefinitionView> views;
};
VANTREL_RECORD(BoardDefinition, "BoardDefinition", field("id", &R::id), field("key", &R::key),
               field("name", &R::name), field("icon", &R::icon), field("object", &R::object),
               field("pack", &R::pack), field("templateKey", &R::templateKey),
               field("tagsEnabled", &R::tagsEnabled),
               field("recordsEnabled", &R::recordsEnabled).or_default(true),
               field("view", &R::view).or_default(std::string("table")),
               field("purpose", &R::purpose).or_default(),
               field("access", &R::access).or_default(std::string("write")), field("position", &R::position),
               field("columns", &R::columns), field("statuses", &R::statuses), field("views", &R::views))

// Each column's source to its id; a later column with the same source wins. A row's cells are keyed
// by column id, so this is how a field of a record is found among them.
std::unordered_map<std::string, std::string> columns_by_source(const std::vector<DefinitionColumn>& columns);

}  // namespace vantrel::records

VANTREL_RECORD_EXTERN(vantrel::records::DefinitionColumn)
VANTREL_RECORD_EXTERN(vantrel::records::DefinitionStatus)
VANTREL_RECORD_EXTERN(vantrel::records::DefinitionView)
VANTREL_RECORD_EXTERN(vantrel::records::BoardDefinition)
