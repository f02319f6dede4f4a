#pragma once

// The window program as `vantrel` runs it, for a test that starts it as a child process of its own (a
// disabled test the child runs): once its page has asked for the session, the page calls one command,
// as a user's click would.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::testing {

// Runs the program until it ends; the page calls `command` with `payload` (JSON text) once, and
// `on_answer` sees that call's answer (JSON text) on the windows' thread. The end signals get their
// defaults back first, which the test runner may have changed.
void run_program_whose_page_calls(const std::string& command, const std::string& payload,
                                  std::function<void(const std::string& json)> on_answer = {});

// The same, the page calling `command` once the session it asks for shows `shown` (a piece of the
// get_state answer's text, such as R"("signedIn":true)"); it asks again every 50 ms until then.
void run_program_whose_page_calls_once_it_shows(const std::string& shown, const std::string& command,
                                                const std::string& payload);

// The same, the page calling `command` again every `every_ms` milliseconds until the program ends, as a
// page that saves continuously does.
void run_program_whose_page_keeps_calling(const std::string& command, const std::string& payload,
                                          int every_ms,
                                          std::function<void(const std::string& json)> on_answer = {});

// The same with several commands (name, payload), called one after the other every `every_ms`
// milliseconds; `on_answer` sees each of their answers with the command's name.
void run_program_whose_page_keeps_calling_each(
    const std::vector<std::pair<std::string, std::string>>& calls, int every_ms,
    std::function<void(const std::string& name, const std::string& json)> on_answer);

// The same, the page asking for the session every 50 ms until the program ends; each time the file
// named `told` followed by the next number (1, 2, …) appears, it calls every command of `calls` at once,
// in one turn of its script. `on_answer` sees every answer, get_state's included.
void run_program_whose_page_calls_each_when_told(
    const std::string& told, const std::vector<std::pair<std::string, std::string>>& calls,
    std::function<void(const std::string& name, const std::string& json)> on_answer);

}  // namespace vantrel::testing
