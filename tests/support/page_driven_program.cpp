#include "support/page_driven_program.hpp"

#include <csignal>
#include <utility>

#include "core/json.hpp"
#include "features/program.hpp"
#include "features/registry.hpp"
#include "shell/run.hpp"

namespace vantrel::testing {

void run_program_whose_page_calls(const std::string& command, const std::string& payload,
                                  std::function<void(const std::string& json)> on_answer) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal, SIG_DFL);
  static bool asked = false;
  const std::string call =
      "window.__vantrel_invoke(" + Json(command).dump() + ", " + Json(payload).dump() + ")";
  shell::run(shell::Program{
      .register_commands = features::register_all_commands,
      .attach_services =
          [command, call, on_answer](shell::Desktop& desktop) {
            features::attach_services(desktop);
            desktop.add_setup_task([&desktop, command, call, on_answer](shell::App&) {
              desktop.bridge()->set_answer_observer(
                  [&desktop, command, call, on_answer](const std::string&, const std::string& name, bool,
                                                       const std::string& json) {
                    desktop.host().post([&desktop, command, call, on_answer, name, json] {
                      if (name == "get_state" && !std::exchange(asked, true))
                        (void)desktop.host().run_script("main", call);
                      if (name == command && on_answer) on_answer(json);
                    });
                  });
            });
          },
  });
}

}  // namespace vantrel::testing
