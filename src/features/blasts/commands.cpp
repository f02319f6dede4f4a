#include "features/blasts/commands.hpp"

#include "features/blasts/campaigns.hpp"
#include "features/blasts/drafts.hpp"

namespace vantrel::features::blasts {

void register_commands(shell::CommandTable& t) {
  register_campaign_commands(t);
  register_draft_commands(t);
}

}  // namespace vantrel::features::blasts
