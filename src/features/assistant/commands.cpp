#include "features/assistant/commands.hpp"

#include "features/assistant/live_changes.hpp"

namespace vantrel::features::assistant {

namespace {

// Ends every live-changes stream running now; one started afterwards is not affected.
void live_stop() {
  LiveGeneration::advance();
}

}  // namespace

void register_commands(shell::CommandTable& t) {
  t.async("live_changes", live_changes, {"onEvent", "app"});
  t.sync("live_stop", live_stop, {});
}

}  // namespace vantrel::features::assistant
