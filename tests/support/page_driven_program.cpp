#include "support/page_driven_program.hpp"

#include <csignal>
#include <string>
#include <utility>

#include "core/json.hpp"
#include "features/program.hpp"
#include "features/registry.hpp"
#include "shell/run.hpp"

namespace vantrel::testing {

namespace {

std::string call_of(const std::string& command, const std::string& payload) {
  return "window.__vantrel_invoke(" + Json(command).dump() + ", " + Json(payload).dump() + ")";
}

// Runs the program; the page runs `call` once it has asked for the session, and its answer shows
// `shown` (anything, when empty): until then the page asks for the session again every 50 ms.
void run_program_whose_page_runs(const std::string& command, const std::string& call,
                                 std::function<void(const std::string& json)> on_answer,
                                 const std::string& shown = {}) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal, SIG_DFL);
  static bool asked = false;
  const std::string ask_again = "setTimeout(() => " + call_of("get_state", "{}") + ", 50)";
  shell::run(shell::Program{
      .register_commands = features::register_all_commands,
      .attach_services =
          [command, call, on_answer, shown, ask_again](shell::Desktop& desktop) {
            features::attach_services(desktop);
            desktop.add_setup_task([&desktop, command, call, on_answer, shown, ask_again](shell::App&) {
              desktop.bridge()->set_answer_observer(
                  [&desktop, command, call, on_answer, shown, ask_again](
                      const std::string&, const std::string& name, bool, const std::string& json) {
                    desktop.host().post([&desktop, command, call, on_answer, shown, ask_again, name, json] {
                      if (name == "get_state" && !asked) {
                        if (json.find(shown) == std::string::npos) {
                          (void)desktop.host().run_script("main", ask_again);
                        } else {
                          asked = true;
                          (void)desktop.host().run_script("main", call);
                        }
                      }
                      if (name == command && on_answer) on_answer(json);
                    });
                  });
            });
          },
  });
}

}  // namespace

void run_program_whose_page_calls(const std::string& command, const std::string& payload,
                                  std::function<void(const std::string& json)> on_answer) {
  run_program_whose_page_runs(command, call_of(command, payload), std::move(on_answer));
}

void run_program_whose_page_calls_once_it_shows(const std::string& shown, const std::string& command,
                                                const std::string& payload) {
  run_program_whose_page_runs(command, call_of(command, payload), {}, shown);
}

void run_program_whose_page_keeps_calling(const std::string& command, const std::string& payload,
                                          int every_ms,
                                          std::function<void(const std::string& json)> on_answer) {
  run_program_whose_page_runs(
      command, "setInterval(() => " + call_of(command, payload) + ", " + std::to_string(every_ms) + ")",
      std::move(on_answer));
}

}  // namespace vantrel::testing
