// Runs one command as the main window's page would, without a display: for tests, scripts and
// benchmarks. Application commands and the shell's command groups ("plugin:app|version") alike,
// through the page's permission check. The windows are those of the headless host, with `main` on the
// application's own page, so a command that reads its calling window finds there what it finds on the
// desktop. The answer goes to stdout as JSON (exit 0 resolved, 1 rejected or not written); a sign-in that
// failed also exits 1, with its sentence on stderr. Each event sent to the pages goes to stderr as "event
// NAME PAYLOAD", and each message of a streaming channel as "channel N PAYLOAD", in the order sent; usage
// errors exit 2. What the runner itself could not do (write its output, start a thread, have the memory
// it needs) is one line on stderr, with exit 1, and in the log once the log is open. These lines, the
// events and the channel messages are the command's own output: they wait for a reader while it takes
// them, whole and in order; a reader that takes nothing for a long bound ends the command with exit 1
// and a line in the log, and a stream ends once the reader of either output has gone (on a TCP
// connection, found by TCP's keep-alive where the kernel does not list the reader: turned on while
// the stream runs, and put back as it was after). Only the log's copies of its lines on stderr are
// dropped when the reader is away.
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "api/ended_sessions.hpp"
#include "api/token_store.hpp"
#include "app/operator_new.hpp"
#include "context/config.hpp"
#include "context/permissions.hpp"
#include "core/json/write.hpp"
#include "features/account/sign_in.hpp"
#include "features/email_preview/preview_store.hpp"
#include "features/program.hpp"
#include "features/registry.hpp"
#include "platform/end_signals.hpp"
#include "platform/files.hpp"
#include "platform/glib_errors.hpp"
#include "platform/headless/headless_host.hpp"
#include "platform/start_check.hpp"
#include "platform/window_host.hpp"
#include "shell/answer_output.hpp"
#include "shell/app.hpp"
#include "shell/command_groups.hpp"
#include "shell/command_table.hpp"
#include "shell/log.hpp"
#include "shell/restart.hpp"
#include "shell/run.hpp"
#include "shell/saves_in_flight.hpp"
#include "shell/channel_burst.hpp"
#include "shell/standard_error.hpp"
#include "shell/startup.hpp"
#include "shell/window_commands.hpp"

namespace {

constexpr const char* kUsage = "usage: vantrel-invoke [--data-dir DIR] NAME [ARGS]\n       vantrel-invoke --list\n";

// The runner's own lines on standard error. Once one could not be written (the reader took nothing for
// the bound, or went away), no more are tried and the command ends with exit 1.
std::atomic<bool> g_output_failed{false};

void output_lost(std::string_view why) {
  if (!g_output_failed.exchange(true))
    vantrel::log::error(fmt::format("the command's output could not be written to standard error: {}", why));
}

void say(std::string_view lines) {
  if (g_output_failed) return;
  if (auto written = vantrel::shell::write_own_lines(lines); !written) output_lost(written.error().message);
}

// Set once standard output's reader is found gone: the answer cannot reach it, and the runner says so
// in the words of the look that found it (bytes sent to a TCP peer that has gone may still be taken by
// the system before its reset comes back). The reason is written before the flag, by the stream's
// thread, and read once the command has answered.
std::atomic<bool> g_answer_reader_gone{false};
std::string g_answer_reader_gone_why;

// A stream between two messages asks whether its readers are still there: with the reader of either
// output gone (its messages' on standard error, its answer's on standard output) the command ends now,
// not at the message after next.
bool still_read() {
  if (!g_output_failed) {
    if (auto reader = vantrel::shell::check_output_reader(STDERR_FILENO); !reader)
      output_lost(reader.error().message);
  }
  if (!g_answer_reader_gone) {
    if (auto reader = vantrel::shell::check_output_reader(STDOUT_FILENO); !reader) {
      g_answer_reader_gone_why = reader.error().message;
      g_answer_reader_gone = true;
    }
  }
  return !g_output_failed && !g_answer_reader_gone;
}

// A failure the runner reports: its line on standard error, and the same in the log (masked as every
// line is) for whoever reads the log instead.
void report(std::string_view sentence) {
  vantrel::log::error(sentence);
  say(fmt::format("vantrel-invoke: {}\n", sentence));
}

int usage(const char* problem) {
  say(fmt::format("vantrel-invoke: {}\n{}", problem, kUsage));
  return 2;
}

// Writes what the runner was asked to print, as an answer is written: a text that could not be
// written (closed output, a reader gone, a full disk, a reader that took nothing for the bound) is said
// so, with exit 1.
int print(std::string_view what, std::string_view text) {
  if (auto written = vantrel::shell::write_output(STDOUT_FILENO, text); !written) {
    say(fmt::format("vantrel-invoke: {} could not be written: {}\n", what, written.error().message));
    return 1;
  }
  return 0;
}

// A runner under a process limit may not start the threads it needs: it says so and ends, never by
// a signal.
int no_thread(const std::system_error& failure) {
  say(fmt::format("vantrel-invoke: could not start a thread: {}\n", failure.code().message()));
  return 1;
}

// Ends the runner at once with its one line, given in parts, from whichever thread found that it
// cannot go on. Nothing is allocated on the way, since memory may be what ran out, and a standard error
// that takes nothing holds the end up only for a short bound; an answer already partly written stays
// unfinished, and the exit status says so.
// Two threads may find that at once (memory runs out for all of them): the first says so and ends the
// process, the others wait for that end.
[[noreturn]] void end_with(std::initializer_list<std::string_view> parts) {
  static std::atomic_flag ending;
  if (ending.test_and_set()) {
    for (;;) ::pause();
  }
  vantrel::shell::write_last_line(parts);
  ::_exit(1);
}

[[noreturn]] void end_for_memory() {
  end_with({"vantrel-invoke: there was not enough memory to run the command\n"});
}

#if VANTREL_MIMALLOC
// The libraries' own set-up runs before `main`, and some of it cannot go on without memory: GLib's
// aborts with no word when its first allocation is refused, which a low `ulimit -v` makes the first
// place memory runs out. The pre-initialisers of the program run before any library's set-up.
void end_on_refused_malloc_from_the_start(int, char**, char**) {
  vantrel::app::end_on_refused_malloc(end_for_memory);
}
[[gnu::used, gnu::section(".preinit_array")]] constexpr void (*kBeforeTheLibraries)(int, char**, char**) =
    end_on_refused_malloc_from_the_start;
#endif

// What nothing caught: out of memory (a refused `new` throws std::bad_alloc) or a thread that could
// not start, the runner says so; anything else is a fault and aborts, as the process would without
// this.
[[noreturn]] void on_terminate() {
  if (const auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
      end_for_memory();
    } catch (const std::system_error& failure) {
      // How std::thread says that no thread could start.
      if (failure.code() == std::errc::resource_unavailable_try_again)
        end_with({"vantrel-invoke: could not start a thread: ", std::strerror(EAGAIN), "\n"});
    } catch (...) {
    }
  }
  std::abort();
}

// An error that ends GLib (GIO and libsecret start its threads and wake-up pipes when first used) ends
// the runner with its line instead of a signal; a thread it could not start is said as the runner's
// own are ("creating thread 'gmain': Error creating thread: Resource temporarily unavailable").
[[noreturn]] void on_glib_error(const char* message) {
  const std::string_view text = message;
  if (const size_t cause = text.rfind(": ");
      cause != std::string_view::npos && text.starts_with("creating thread ")) {
    end_with({"vantrel-invoke: could not start a thread: ", text.substr(cause + 2), "\n"});
  }
  end_with({"vantrel-invoke: a system library could not go on: ", text, "\n"});
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantrel;
  if (const auto check = platform::take_start_check()) return platform::answer_start_check(*check);
  // With standard output closed the answer would go into the log, the first file opened; with a
  // reader that went away, SIGPIPE would end the runner silently. Either way the answer could not be
  // written, and the runner says so.
  platform::occupy_closed_standard_descriptors();
  std::signal(SIGPIPE, SIG_IGN);
  std::set_terminate(on_terminate);
  platform::end_on_glib_error(on_glib_error);
  std::string data_dir, name, args = "{}";
  bool list = false;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--list") {
      list = true;
    } else if (arg == "--data-dir") {
      if (i + 1 >= argc) return usage("--data-dir needs a folder");
      data_dir = argv[++i];
      // An empty name is no folder; read as the default one it would act on another folder than meant.
      if (data_dir.empty()) return usage("--data-dir is empty: name a folder");
    } else if (arg == "--help" || arg == "-h") {
      return print("the usage", kUsage);
    } else if (arg.starts_with("--")) {
      return usage("unknown option");
    } else if (positional == 0) {
      name = arg;
      ++positional;
    } else if (positional == 1) {
      args = arg;
      ++positional;
    } else {
      return usage("too many arguments");
    }
  }

  shell::CommandTable table;
  features::register_all_commands(table);
  // The runner's own arguments name a command: a restart starts the desktop program beside it.
  shell::set_relaunch(shell::Relaunch::beside);

  if (list) {
    std::string rows;
    for (const auto& row : table.rows())
      rows += fmt::format("{}\t{}\t{}\n", row.name, row.mode == shell::Mode::Sync ? "sync" : "async",
                          row.parameters());
    return print("the command list", rows);
  }
  if (positional == 0) return usage("no command named");

  // The worker pool starts its threads with the application.
  std::optional<shell::App> started;
  try {
    started.emplace();
  } catch (const std::system_error& failure) {
    return no_thread(failure);
  }
  shell::App& app = *started;
  // The runner's own lines on standard error take the log's echo: a reader that stopped reading holds
  // up no command, and the lines a command logs are in the file whatever became of these.
  app.set_event_sink([](std::string_view, std::string_view event, std::string_view payload) {
    say(fmt::format("event {} {}\n", event, payload));
  });

  const platform::Environment environment = platform::process_environment();
  std::filesystem::path data_folder = data_dir;
  if (data_dir.empty()) {
    auto folder = shell::default_data_folder(environment);
    if (!folder) {
      say(fmt::format("vantrel-invoke: no data folder: {}\n", folder.error().message));
      return 2;
    }
    data_folder = *folder;
  }
  // Run as another user than the data folder's owner (root with the user's environment), the runner
  // says so and writes nothing: no log, no lock, no file of that user's.
  if (const auto refused = shell::run_by_another_user(data_folder, environment)) {
    say(fmt::format("vantrel-invoke: {}\n", *refused));
    return 1;
  }
  // This thread is the windows' main thread, as the desktop's is: it runs their work below while
  // the command runs.
  platform::HeadlessHost host;
  if (auto opened = shell::open_main_window(app, host); !opened) {
    say(fmt::format("vantrel-invoke: no main window: {}\n", opened.error().message));
    return 2;
  }
  const auto state = shell::start_shell(app, data_folder, environment, shell::StartLine::none);
  // Every shared state a command may ask for is managed here as the desktop manages it. The runner
  // speaks as the main window's page, on the application's own origin.
  features::email_preview::PreviewStore previews;
  previews.set_page_lookup([](std::string_view label) -> std::optional<std::string> {
    if (label != context::built_in_config().main_window.label) return std::nullopt;
    return platform::app_page_uri(context::built_in_config().main_window.page);
  });
  app.manage(previews);
  // Ended by a script's timeout or Ctrl-C, the runner first keeps the session's tokens being renewed
  // (within a bound): the platform may have retired the token on disk. A second signal ends it at once.
  platform::end_after([](int) {
    shell::put_back_output_readers();
    shell::wait_for_saves_before_the_end("ending");
    log::flush();
  });
  // A command may depend on the restored session (app_me after sign_in in an earlier run).
  features::start_backend(app, true);

  std::promise<std::pair<bool, std::string>> answer;
  auto future = answer.get_future();
  shell::Invocation inv;
  inv.name = name;
  inv.payload = args;
  inv.caller.label = std::string(shell::kMainWindow);
  bool bytes_answer = false;
  // Set when the answer went out as it was written, on the thread that gave it.
  bool written = false;
  // The answer also ends the windows' loop below, from whichever thread gives it.
  inv.reply = shell::Reply(
      [&answer, &host](bool ok, std::string json) {
        answer.set_value({ok, std::move(json)});
        host.quit();
      },
      [&answer, &bytes_answer, &host](std::string bytes) {
        bytes_answer = true;
        answer.set_value({true, std::move(bytes)});
        host.quit();
      },
      // A command's value is written straight to the output in pieces as it is written: a large
      // answer is never held a second time as text.
      [&answer, &written, &host](json::TextSource text) {
        written = true;
        log::flush();
        const shell::AnswerTurn alone(STDOUT_FILENO);
        auto sent = shell::write_answer(STDOUT_FILENO, text, "\n");
        answer.set_value({sent.has_value(), sent ? std::string() : std::move(sent.error().message)});
        host.quit();
      });
  inv.channel_sender = [](uint32_t channel, std::string json) {
    const std::string line = fmt::format("channel {} {}\n", channel, json);
    if (auto* burst = shell::ChannelBurst::on_this_thread())
      burst->gather(line, say);
    else
      say(line);
    return !g_output_failed;
  };
  inv.channel_listening = still_read;
  // The call takes the page's road: its permission check, then a command group or the dispatcher.
  const std::string page = platform::app_page_uri(context::built_in_config().main_window.page);
  const context::Caller caller{context::PageKind::local, page, shell::kMainWindow, shell::kMainWindow};
  shell::route_call(app, table, context::allowed_command_table(), caller, std::move(inv));
  // The loop also ends when a command closes the last window; the answer may still be on its way.
  while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) host.run();
  auto [ok, json] = future.get();
  // The stream, if any, is over: a TCP connection the runner was lent as its output goes back to its
  // owner with the keep-alive it came with.
  shell::put_back_output_readers();
  // The page lines the command handed to the log's own thread are in the log before the answer goes
  // out: a runner ended right after it (a script's timeout, `kill`) has lost none of them.
  log::flush();
  Result<void> sent;
  if (written) {
    if (!ok) sent = fail(std::move(json));
  } else if (g_answer_reader_gone) {
    sent = fail(g_answer_reader_gone_why);
  } else {
    const shell::AnswerTurn alone(STDOUT_FILENO);
    // Raw bytes go out exactly as received: no line of our own after them, NUL bytes included.
    if (!bytes_answer) json += '\n';
    sent = shell::write_output(STDOUT_FILENO, json);
  }
  if (!sent) {
    report(fmt::format("the answer could not be written: {}", sent.error().message));
    ok = false;
  }
  // A sign-in answers null whatever its outcome; a script learns of a failed one from the exit code,
  // and of its reason from standard error and the log.
  if (const auto failure = features::account::sign_in_failure(app, name)) {
    log::error(fmt::format("sign-in failed: {}", *failure));
    say(*failure + "\n");
    ok = false;
  }
  // Work still running may post to the windows: they stay served until it is done. No thread of its
  // own waits for that (the process may start no more), and the end is a task of the loop, so the host
  // is still there when the last worker posts it.
  bool drained = false;
  app.pool().when_idle([&] {
    host.post([&] {
      drained = true;
      host.quit();
    });
  });
  while (!drained) host.run();
  // A sign-out's deletions in the credential store are done before the runner ends (each call is
  // bounded); the next run would otherwise do them.
  api::wait_for_secrets_work();
  // A renewed token the disk did not take yet is written again until the bound runs out.
  shell::wait_for_saves_before("ending");
  // No try runs after: the program it writes for is about to be taken down. One kept nowhere is ended at
  // the platform.
  api::end_tokens_kept_nowhere("ending");
  // One it still did not take is not in the data folder: the exit says where it is kept, or that it is
  // lost.
  for (const auto& unsaved : api::unsaved_tokens()) {
    log::error(unsaved);
    say(unsaved + "\n");
    ok = false;
  }
  // A sign-out of this run the platform did not take is not a bare success: the exit says so.
  for (const auto& not_taken : api::sign_outs_not_taken()) {
    log::error(not_taken);
    say(not_taken + "\n");
    ok = false;
  }
  shell::bind_window_host(app, nullptr);
  return ok && !g_output_failed ? 0 : 1;
}
