#include "shell/updater_group.hpp"

#include <algorithm>
#include <iterator>

#include "context/config.hpp"
#include "core/json/write.hpp"
#include "platform/folders.hpp"
#include "shell/restart.hpp"
#include "shell/updater.hpp"

namespace vantrel::shell {

namespace {

updater::Updater& process_updater(App& app) {
  static net::HttpClient http;
  static updater::Updater instance(http, [&] {
    auto folder = platform::program_folder();
    auto settings =
        updater::settings_for(context::built_in_config(), folder ? *folder : std::filesystem::path());
    settings.restart = [&app] { return restart_program(app); };
    return settings;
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

void updater_group(App& app, Invocation call) {
  const auto found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                  [&](const GroupCommand& c) { return c.name == call.name; });
  if (found == std::end(kCommands)) {
    std::string sentence;
    json::append_string(sentence, "Command " + call.name + " not found");
    return call.reply.reject(std::move(sentence));
  }
  auto* managed = app.try_state<updater::Updater>();
  auto& updater = managed != nullptr ? *managed : process_updater(app);
  app.pool().submit([&app, &updater, run = found->run, window = call.caller.label, reply = std::move(call.reply)] {
    const updater::ProgressCall progress = [&](const updater::Progress& p) {
      Json payload = {{"downloaded", p.downloaded}, {"total", p.total ? Json(*p.total) : Json(nullptr)}};
      app.emit_to(window, kUpdateProgressEvent, payload);
    };
    auto answered = run(updater, progress);
    if (!answered) {
      std::string sentence;
      json::append_string(sentence, answered.error().message);
      return reply.reject(std::move(sentence));
    }
    reply.resolve(json::write(*answered));
  });
}

}  // namespace vantrel::shell
