#pragma once

// Other programs on the data folder that asked the window to restart (the command runner) wait on
// their calls to hear how the restart went. The window hands their calls through its exec to the new
// program, which says on them that it came up once its window is there; a window whose restart was
// not made says why. A new program that ends on its way closes them unanswered, which tells the
// callers as much: no restart whose new program did not come up is taken for one that did.
#include <string_view>
#include <vector>

#include "platform/relaunch.hpp"
#include "platform/unique_fd.hpp"

namespace vantrel::platform {

// The environment variable through which a program restarted in place is handed its restart's callers.
inline constexpr char kRestartCallersVariable[] = "VANTREL_RESTART_CALLERS";

class RestartCallers {
 public:
  RestartCallers() = default;

  // The calls the program this process replaced in place handed over (kRestartCallersVariable, taken
  // out of the environment), none of them for the children this program starts. Call at start-up,
  // before any thread. A call that came with an end signal is told so here.
  static RestartCallers handed_over();

  void add(UniqueFd call);
  void add(RestartCallers&& others);

  // Names the calls in `handover`, kept open through the exec.
  void hand_over(Handover& handover) const;

  // Tells every caller that the new program came up, and lets them go.
  void came_up();

  // Tells every caller why the restart was not made, in words that follow "Could not restart
  // Vantrel: ", and lets them go.
  void not_restarted(std::string_view why);

 private:
  void tell(std::string_view line);
  std::vector<UniqueFd> calls_;
};

}  // namespace vantrel::platform
