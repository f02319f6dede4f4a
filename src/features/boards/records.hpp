#pragma once

// The boards area's records: boards with their rows, a board copy, the action buttons of a page, and
// the workspace member list and dashboard figures. Each is read strictly from the platform's answer
// and written back to the interface in its declared order, defaults filled in, so the page always
// gets the same keys. Optional members take their defaults also when an array form ends early.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "records/board_columns.hpp"
#include "records/engine.hpp"

namespace vantrel::features::boards {

// One row of a board; its cells are keyed by column id.
struct BoardRow {
  std::string id;
  int32_t position = 0;
  std::map<std::string, Json> cells;
  std::optional<std::string> createdBy;
};
VANTREL_RECORD(BoardRow, "BoardRow", field("id", &R::id), field("position", &R::position),
               field("cells", &R::cells), field("createdBy", &R::createdBy).or_default().omit_none())

struct Board {
  std::string id;
  std::string name;
  std::string purpose;
  std::string view;
  std::string access;
  std::optional<bool> canShare;
  std::string definitionKey;
  std::optional<std::vector<std::string>> recordTabs;
  std::vector<records::BoardColumn> columns;
  std::vector<BoardRow> rows;
};
VANTREL_RECORD(Board, "Board", field("id", &R::id), field("name", &R::name), field("purpose", &R::purpose),
               field("view", &R::view), field("access", &R::access).or_default(),
               field("canShare", &R::canShare).or_default(), field("definitionKey", &R::definitionKey).or_default(),
               field("recordTabs", &R::recordTabs).or_default(), field("columns", &R::columns),
               field("rows", &R::rows))

struct BoardCopyCounts {
  uint32_t columns = 0;
  uint32_t rowsCopied = 0;
  uint32_t rowsSkipped = 0;
};
VANTREL_RECORD(BoardCopyCounts, "BoardCopyCounts", field("columns", &R::columns),
               field("rowsCopied", &R::rowsCopied), field("rowsSkipped", &R::rowsSkipped))

// A row the copy left behind (`rowId`), or a column some of whose cells it could not carry (`column`,
// `cells`). The page tells the two apart by whether `rowId` is there at all, so none is left out.
struct BoardCopySkip {
  std::optional<std::string> column;
  std::optional<uint32_t> cells;
  std::optional<std::string> rowId;
  std::string reason;
};
VANTREL_RECORD(BoardCopySkip, "BoardCopySkip", field("column", &R::column).or_default().omit_none(),
               field("cells", &R::cells).or_default().omit_none(),
               field("rowId", &R::rowId).or_default().omit_none(), field("reason", &R::reason))

struct BoardCopy {
  Board board;
  BoardCopyCounts counts;
  std::vector<BoardCopySkip> skipped;
};
VANTREL_RECORD(BoardCopy, "BoardCopy", field("board", &R::board), field("counts", &R::counts),
               field("skipped", &R::skipped))

// One action button of a board or a definition page.
struct BoardActionRow {
  std::string id;
  std::string label;
  std::string icon;
  std::string kind;
  std::map<std::string, Json> config;
  bool enabled = false;
  int32_t position = 0;
};
VANTREL_RECORD(BoardActionRow, "BoardActionRow", field("id", &R::id), field("label", &R::label),
               field("icon", &R::icon), field("kind", &R::kind), field("config", &R::config),
               field("enabled", &R::enabled), field("position", &R::position))

struct WorkspaceMember {
  std::string accountId;
  std::string email;
  std::string displayName;
  std::string role;
  std::string since;
};
VANTREL_RECORD(WorkspaceMember, "WorkspaceMember", field("accountId", &R::accountId), field("email", &R::email),
               field("displayName", &R::displayName).or_default(), field("role", &R::role),
               field("since", &R::since))

struct CommsSummary {
  int64_t totalChannels = 0;
  int64_t totalConversations = 0;
  int64_t unreadConversations = 0;
  int64_t pendingResponses = 0;
};
VANTREL_RECORD(CommsSummary, "CommsSummary", field("totalChannels", &R::totalChannels).or_default(),
               field("totalConversations", &R::totalConversations).or_default(),
               field("unreadConversations", &R::unreadConversations).or_default(),
               field("pendingResponses", &R::pendingResponses).or_default())

struct Delinquency {
  int64_t overdue = 0;
  int64_t overdueAmountMinor = 0;
  int64_t behind = 0;
};
VANTREL_RECORD(Delinquency, "Delinquency", field("overdue", &R::overdue).or_default(),
               field("overdueAmountMinor", &R::overdueAmountMinor).or_default(),
               field("behind", &R::behind).or_default())

struct ActivityItem {
  std::string id;
  std::string eventType;
  std::string entityType;
  std::string entityName;
  std::string actorName;
  std::string summary;
  std::optional<std::string> createdAt;
};
VANTREL_RECORD(ActivityItem, "ActivityItem", field("id", &R::id).or_default(),
               field("eventType", &R::eventType).or_default(), field("entityType", &R::entityType).or_default(),
               field("entityName", &R::entityName).or_default(), field("actorName", &R::actorName).or_default(),
               field("summary", &R::summary).or_default(), field("createdAt", &R::createdAt).or_default())

// The dashboard's figures. Only `delinquency` may be null (and is then left out); a null count, block
// or list fails the whole summary.
struct WorkspaceSummary {
  std::map<std::string, int64_t> pipelineByStage;
  int64_t totalFacilities = 0;
  int64_t newThisWeek = 0;
  CommsSummary comms;
  std::optional<Delinquency> delinquency;
  std::vector<ActivityItem> recentActivity;
};
VANTREL_RECORD(WorkspaceSummary, "WorkspaceSummary", field("pipelineByStage", &R::pipelineByStage).or_default(),
               field("totalFacilities", &R::totalFacilities).or_default(),
               field("newThisWeek", &R::newThisWeek).or_default(), field("comms", &R::comms).or_default(),
               field("delinquency", &R::delinquency).or_default().omit_none(),
               field("recentActivity", &R::recentActivity).or_default())

}  // namespace vantrel::features::boards

VANTREL_RECORD_EXTERN(vantrel::features::boards::Board)
VANTREL_RECORD_EXTERN(vantrel::features::boards::BoardCopy)
VANTREL_RECORD_EXTERN(vantrel::features::boards::BoardActionRow)
VANTREL_RECORD_EXTERN(vantrel::features::boards::WorkspaceMember)
VANTREL_RECORD_EXTERN(vantrel::features::boards::WorkspaceSummary)
