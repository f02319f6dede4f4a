#include "api/client_errors.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <mutex>
#include <new>
#include <system_error>

#include "api/relay.hpp"
#include "core/text.hpp"
#include "platform/machine.hpp"
#include "shell/log.hpp"

namespace vantrel::api {

namespace {

// The application handle the hook reports through; written once, never cleared.
std::atomic<shell::App*> panic_report_app{nullptr};
std::terminate_handler previous_terminate = nullptr;
thread_local bool reporting = false;

// How long a fault that ends the program waits for its report to leave.
constexpr auto kLastReportWait = std::chrono::seconds(3);

Result<void> send_report(shell::App& app, const ClientErrorReport& report) {
  auto answer = relay(app, Method::post, route("v1/client/errors"), records::to_value(report));
  if (!answer) return fail(std::move(answer.error().message));
  return {};
}

ClientErrorReport crash_report(std::string_view message, const std::source_location& where) {
  ClientErrorReport report;
  report.kind = "crash";
  report.message = std::string(message);
  report.stack = fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
  report.route = "<shell>";
  report.version = app_version().value_or("");
  report.platform = platform::machine_description();
  return report;
}

// Out of memory, there is nothing to report with, and no fault of the program to report.
bool out_of_memory(const std::exception_ptr& current) {
  if (!current) return false;
  try {
    std::rethrow_exception(current);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
  }
  return false;
}

// Reports an uncaught exception, lets the report leave, then ends the program as before.
[[noreturn]] void on_terminate() {
  if (out_of_memory(std::current_exception())) {
    if (previous_terminate) previous_terminate();
    std::abort();
  }
  std::string message = "a panic with an unreadable payload";
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (const std::string& s) {
      message = s;
    } catch (const char* s) {
      message = s;
    } catch (...) {
    }
  }
  shell::App* app = panic_report_app.load();
  if (app && !reporting) {
    reporting = true;
    const std::source_location where = std::source_location::current();
    log::error(fmt::format("panic: {} at {}:{}", message, where.file_name(), where.line()));
    // Kept to the end: the destructor of a future of std::async waits for the report however long.
    std::future<void> sent;
    try {
      sent = std::async(std::launch::async, [app, report = crash_report(message, where)] {
        if (auto r = send_report(*app, report); !r)
          log::warn(fmt::format("panic report not sent: {}", r.error().message));
      });
      sent.wait_for(kLastReportWait);
    } catch (const std::system_error& e) {
      // The fault may be that no thread can start; the report cannot leave without one.
      log::warn(fmt::format("panic report not sent: {}", e.code().message()));
    }
  }
  // The pages' lines already handed to the log are written before the end.
  log::flush();
  if (previous_terminate) previous_terminate();
  std::abort();
}

}  // namespace

std::string report_platform_text(std::string_view text) {
  const std::string_view trimmed = vantrel::text::trim_white_space(text);
  if (trimmed.empty()) return platform::machine_description();
  return fmt::format("{}, {}", platform::machine_description(), trimmed);
}

void report_client_error(shell::App& app, ClientErrorReport report) {
  report.platform = report_platform_text(report.platform);
  if (auto sent = send_report(app, report); !sent) {
    log::warn(fmt::format("client error report not sent ({}): {}", report.kind, sent.error().message));
  }
}

void install_panic_hook(shell::App& app) {
  shell::App* expected = nullptr;
  if (!panic_report_app.compare_exchange_strong(expected, &app)) return;
  previous_terminate = std::set_terminate(on_terminate);
}

void report_panic(std::string_view message, std::source_location where) {
  log::error(fmt::format("panic: {} at {}:{}", message, where.file_name(), where.line()));
  shell::App* app = panic_report_app.load();
  if (!app || reporting) return;
  app->pool().submit([app, report = crash_report(message, where)] {
    reporting = true;
    if (auto r = send_report(*app, report); !r)
      log::warn(fmt::format("panic report not sent: {}", r.error().message));
    reporting = false;
  });
}

namespace testing {
void reset_panic_hook() {
  if (panic_report_app.exchange(nullptr)) std::set_terminate(previous_terminate);
}
}  // namespace testing

}  // namespace vantrel::api
