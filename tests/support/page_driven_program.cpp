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

// Runs the program; the page runs `call` once it has asked for the session.
void run_program_whose_page_runs(const std::string& command, const std::string& call,
                                 std::function<void(const std::string& json)> on_answer) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal, SIG_DFL);
  static bool asked = false;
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

std::string call_of(const std::string& command, const std::string& payload) {
  return "window.__vantrel_invoke(" + Json(command).dump() + ", " + Json(payload).dump() + ")";
}

}  // namespace

void run_program_whose_page_calls(const std::string& command, const std::string& payload,
                                  std::function<void(const std::string& json)> on_answer) {
  run_program_whose_page_runs(command, call_of(command, payload), std::move(on_answer));
}

void run_program_whose_page_keeps_calling(const std::string& command, const std::string& payload,
                                          int every_ms,
                                          std::function<void(const std::string& json)> on_answer) {
  run_program_whose_page_runs(
      command, "setInterval(() => " + call_of(command, payload) + ", " + std::to_string(every_ms) + ")",
      std::move(on_answer));
}

}  // namespace vantrel::testing
