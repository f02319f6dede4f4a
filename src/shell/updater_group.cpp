#include "shell/updater_group.hpp"

#include <algorithm>
#include <iterator>

#include "platform/folders.hpp"
#include "shell/updater.hpp"

namespace vantrel::shell {

namespace {

// One updater per process, made at its first command, for the program folder named at start-up.
updater::Updater& process_updater(const context::AppConfig& config) {
  static net::HttpClient http;
  static updater::Updater instance(http, [&] {
    auto folder = platform::program_folder();
    return updater::settings_for(config, folder ? *folder : std::filesystem::path());
  }());
  return instance;
}

Result<Json> null_when_done(Result<void> done) {
  if (!done) return std::unexpected(done.error());
  return Json(nullptr);
}

using Run = Result<Json> (*)(updater::Updater&, const updater::ProgressCall&);
struct GroupCommand {
  std::string_view name;
  Run run;
};
constexpr GroupCommand kCommands[] = {
    {"check", [](updater::Updater& u, const updater::ProgressCall&) { return u.check(); }},
    {"download", [](updater::Updater& u, const updater::ProgressCall& p) { return null_when_done(u.download(p)); }},
    {"install", [](updater::Updater& u, const updater::ProgressCall&) { return null_when_done(u.install()); }},
    {"download_and_install",
     [](updater::Updater& u, const updater::ProgressCall& p) { return null_when_done(u.download_and_install(p)); }},
};

}  // namespace

bool answer_updater_command(App& app, const context::AppConfig& config, std::string_view command,
                            std::string window, GroupAnswer answer) {
  const auto found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                  [&](const GroupCommand& c) { return c.name == command; });
  if (found == std::end(kCommands)) return false;
  // A run (or a test) may manage an updater of its own; otherwise the process's serves.
  auto* managed = app.try_state<updater::Updater>();
  auto& updater = managed != nullptr ? *managed : process_updater(config);
  app.pool().submit([&app, &updater, run = found->run, window = std::move(window), answer = std::move(answer)] {
    const updater::ProgressCall progress = [&](const updater::Progress& p) {
      Json payload = {{"downloaded", p.downloaded}, {"total", p.total ? Json(*p.total) : Json(nullptr)}};
      app.emit_to(window, kUpdateProgressEvent, payload);
    };
    answer(run(updater, progress));
  });
  return true;
}

}  // namespace vantrel::shell
