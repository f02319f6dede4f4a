/*
 * Runs the whole program inside the test process and drives it from its own page, by scripts that
 * call commands as the page would. An observer on the bridge sees the answers and posts the work
 * to the desktop's host; an answer to get_state is the cue for the next script, either the test's
 * calls or another get_state. The progress is kept in static variables, so a process should run
 * one such program. The functions return when shell::run does.
 */
#include "support/page_driven_program.hpp"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "features/program.hpp"
#include "features/registry.hpp"
#include "shell/run.hpp"

namespace vantrel::testing {

namespace {

// Both arguments are written as JSON strings, which quotes and escapes them for the script. The
// payload is JSON text already and reaches the page as a string:
// window.__vantrel_invoke("get_state", "{}").
std::string call_of(const std::string& command, const std::string& payload) {
  return "window.__vantrel_invoke(" + Json(command).dump() + ", " + Json(payload).dump() + ")";
}

// Runs the program; the page runs `call` once it has asked for the session and its answer shows `shown`
// (anything, when empty): until then the page asks for the session again every 50 ms. `on_answer` sees
// the answers of the commands it names.
void run_program_whose_page_runs(
    std::vector<std::string> commands, const std::string& call,
    std::function<void(const std::string& name, const std::string& json)> on_answer,
    const std::string& shown = {}) {
  // An ignored signal stays ignored through fork and exec; the defaults are put back so that the
  // program does not depend on how the test was started.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal, SIG_DFL);
  // Outlives the run: a second program in this process would find it set and never run its `call`.
  static bool asked = false;
  const std::string ask_again = "setTimeout(() => " + call_of("get_state", "{}") + ", 50)";
  shell::run(shell::Program{
      .register_commands = features::register_all_commands,
      .attach_services =
          [commands, call, on_answer, shown, ask_again](shell::Desktop& desktop) {
            features::attach_services(desktop);
            desktop.add_setup_task([&desktop, commands, call, on_answer, shown, ask_again](shell::App&) {
              desktop.bridge()->set_answer_observer(
                  [&desktop, commands, call, on_answer, shown, ask_again](
                      const std::string&, const std::string& name, bool, const std::string& json) {
                    // The observer just copies the name and the answer; the scripts, `asked` and
                    // `on_answer` are left to the posted task.
                    desktop.host().post([&desktop, commands, call, on_answer, shown, ask_again, name, json] {
                      if (name == "get_state" && !asked) {
                        // An empty `shown` is found at position 0 of any text, so the first answer
                        // is then enough.
                        if (json.find(shown) == std::string::npos) {
                          (void)desktop.host().run_script("main", ask_again);
                        } else {
                          // Later answers to get_state, whoever asked, must not run `call` again:
                          // with a setInterval in it, a second timer would double the calls.
                          asked = true;
                          (void)desktop.host().run_script("main", call);
                        }
                      }
                      // Does not depend on `asked`: an answer to a named command is passed on even
                      // when the page itself made the call, before or after `call` ran.
                      if (on_answer && std::find(commands.begin(), commands.end(), name) != commands.end())
                        on_answer(name, json);
                    });
                  });
            });
          },
  });
}

// The answers of `command` alone, to `on_answer`.
std::function<void(const std::string&, const std::string&)> answers_of(
    std::function<void(const std::string& json)> on_answer) {
  // An empty function stays empty, so the test for `on_answer` above still skips it; wrapped, it
  // would look callable and throw std::bad_function_call.
  if (!on_answer) return {};
  return [on_answer = std::move(on_answer)](const std::string&, const std::string& json) { on_answer(json); };
}

}  // namespace

void run_program_whose_page_calls(const std::string& command, const std::string& payload,
                                  std::function<void(const std::string& json)> on_answer) {
  run_program_whose_page_runs({command}, call_of(command, payload), answers_of(std::move(on_answer)));
}

// The first call comes `every_ms` after the timer is set, not at once, and the timer does not wait
// for answers: a slow command can have several calls under way.
void run_program_whose_page_keeps_calling(const std::string& command, const std::string& payload,
                                          int every_ms,
                                          std::function<void(const std::string& json)> on_answer) {
  run_program_whose_page_runs(
      {command}, "setInterval(() => " + call_of(command, payload) + ", " + std::to_string(every_ms) + ")",
      answers_of(std::move(on_answer)));
}

// All the calls are made in the given order in one tick of a single timer, none waiting for the
// answer of the one before. `on_answer` gets the name, to tell them apart.
void run_program_whose_page_keeps_calling_each(
    const std::vector<std::pair<std::string, std::string>>& calls, int every_ms,
    std::function<void(const std::string& name, const std::string& json)> on_answer) {
  std::vector<std::string> commands;
  std::string each;
  for (const auto& [command, payload] : calls) {
    commands.push_back(command);
    each += call_of(command, payload) + "; ";
  }
  run_program_whose_page_runs(std::move(commands),
                              "setInterval(() => { " + each + "}, " + std::to_string(every_ms) + ")",
                              std::move(on_answer));
}

// Makes all the calls once for each file that appears, named `told` with a number from 1: with
// "/tmp/go" it waits for "/tmp/go1", then "/tmp/go2". The look-out is the repeated get_state,
// about every 50 ms, and one answer starts at most one batch. Unlike in the functions above,
// `on_answer` sees the answers of every command, get_state included.
void run_program_whose_page_calls_each_when_told(
    const std::string& told, const std::vector<std::pair<std::string, std::string>>& calls,
    std::function<void(const std::string& name, const std::string& json)> on_answer) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal, SIG_DFL);
  std::string batch;
  for (const auto& [command, payload] : calls) batch += call_of(command, payload) + "; ";
  const std::string ask_again = "setTimeout(() => " + call_of("get_state", "{}") + ", 50)";
  // The number of the last file acted on; since it moves on, files may stay where they are without
  // starting a batch twice.
  static int told_so_far = 0;
  shell::run(shell::Program{
      .register_commands = features::register_all_commands,
      .attach_services =
          [told, batch, on_answer, ask_again](shell::Desktop& desktop) {
            features::attach_services(desktop);
            desktop.add_setup_task([&desktop, told, batch, on_answer, ask_again](shell::App&) {
              desktop.bridge()->set_answer_observer(
                  [&desktop, told, batch, on_answer, ask_again](const std::string&, const std::string& name, bool,
                                                               const std::string& json) {
                    desktop.host().post([&desktop, told, batch, on_answer, ask_again, name, json] {
                      // Before the look for the file, so a file that `on_answer` makes on this
                      // answer is noticed at once.
                      if (on_answer) on_answer(name, json);
                      if (name != "get_state") return;
                      // With an error code, a path that cannot be examined counts as not there yet
                      // instead of throwing.
                      std::error_code absent;
                      if (std::filesystem::exists(told + std::to_string(told_so_far + 1), absent)) {
                        ++told_so_far;
                        (void)desktop.host().run_script("main", batch);
                      }
                      (void)desktop.host().run_script("main", ask_again);
                    });
                  });
            });
          },
  });
}

void run_program_whose_page_calls_once_it_shows(const std::string& shown, const std::string& command,
                                                const std::string& payload) {
  run_program_whose_page_runs({command}, call_of(command, payload), {}, shown);
}

}  // namespace vantrel::testing
