#pragma once

// The platform's feed of changed tables, passed on to the interface while it listens: `live_changes`
// streams it on a channel until the body ends or `live_stop` is called.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "records/engine.hpp"
#include "shell/app.hpp"
#include "shell/arguments.hpp"

namespace vantrel::features::assistant {

// One message of the `onEvent` channel: the names of the tables that changed, in the server's order;
// never empty. `kind` is always "tables" and is written first.
struct LiveChange {
  std::string kind = "tables";
  std::vector<std::string> tables;
  friend bool operator==(const LiveChange&, const LiveChange&) = default;
};
VANTREL_RECORD(LiveChange, "LiveChange", field("kind", &R::kind), field("tables", &R::tables))

// One counter for the whole run. `live_stop` advances it and nothing else changes it; a stream keeps
// the value it began under and ends at its next item once the two differ.
class LiveGeneration {
 public:
  static uint64_t current();
  static void advance();
};

// One block of the event stream (the text before a blank line): the LiveChange its first "data: "
// line names, or nothing.
std::optional<LiveChange> parse_live_event(std::string_view block);

// Streams the platform's changes to `on_event` until the body ends, a live_stop comes, the page stops
// listening or the session it began in ends (all answer null); otherwise the sentence of what went wrong.
Result<void> live_changes(shell::Channel on_event, shell::App& app);

}  // namespace vantrel::features::assistant
