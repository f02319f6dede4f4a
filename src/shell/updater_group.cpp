/*
 * Passes the pages' update commands, and the closing of an offer, to one updater, with the calling
 * window's label as the key to that page's offer and package. Update commands are looked up in a
 * table and run on the app's pool, so a long download does not hold the thread that delivered the
 * call. Closing and forgetting run on the caller's own thread, which lets them reach a download
 * while it runs. An updater the app manages takes precedence over the process's own.
 */
#include "shell/updater_group.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>

#include "context/config.hpp"
#include "core/json/write.hpp"
#include "platform/folders.hpp"
#include "shell/arguments.hpp"
#include "shell/restart.hpp"
#include "shell/updater.hpp"

namespace vantrel::shell {

namespace {

// Set once the process's updater exists, so that a closing window can look for it without causing
// it to be made.
std::atomic<updater::Updater*> made_for_process{nullptr};

// The local statics are made once, even if two threads arrive first together. The client stands
// before the updater because the updater keeps a reference to it. The restart captures the app of
// the first call, which must therefore live as long as a restart can happen.
updater::Updater& process_updater(App& app) {
  static net::HttpClient http;
  static updater::Updater instance(http, [&] {
    auto folder = platform::program_folder();
    auto settings =
        updater::settings_for(context::built_in_config(), folder ? *folder : std::filesystem::path());
    // The install has just checked the program it swapped in.
    settings.restart = [&app] { return restart_program(app, StartChecked::by_the_update); };
    return settings;
  }());
  made_for_process.store(&instance);
  return instance;
}

updater::Updater& app_updater(App& app) {
  auto* managed = app.try_state<updater::Updater>();
  return managed != nullptr ? *managed : process_updater(app);
}

// The reply carries JSON text, so the sentence is first written as a quoted and escaped string.
void reject_with(const Reply& reply, std::string_view sentence) {
  std::string text;
  json::append_string(text, sentence);
  reply.reject(std::move(text));
}

Result<Json> null_when_done(Result<void> done) {
  if (!done) return std::unexpected(done.error());
  return Json(nullptr);
}

// `page`: the calling web view's label, whose offer the command works on.
using Run = Result<Json> (*)(updater::Updater&, std::string_view page, const updater::ProgressCall&);
struct GroupCommand {
  std::string_view name;
  Run run;
};
constexpr GroupCommand kCommands[] = {
    {"check",
     [](updater::Updater& u, std::string_view page, const updater::ProgressCall&) { return u.check(page); }},
    {"download", [](updater::Updater& u, std::string_view page,
                    const updater::ProgressCall& p) { return null_when_done(u.download(page, p)); }},
    {"install", [](updater::Updater& u, std::string_view page,
                   const updater::ProgressCall&) { return null_when_done(u.install(page)); }},
    {"download_and_install",
     [](updater::Updater& u, std::string_view page, const updater::ProgressCall& p) {
       return null_when_done(u.download_and_install(page, p));
     }},
};

}  // namespace

void updater_group(App& app, Invocation call) {
  const auto found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                  [&](const GroupCommand& c) { return c.name == call.name; });
  if (found == std::end(kCommands)) return reject_with(call.reply, "Command " + call.name + " not found");
  auto& updater = app_updater(app);
  // The task may run after this function has returned, so it owns the reply and a copy of the
  // label. The app and the updater are held by reference and must outlive the pool's tasks.
  app.pool().submit([&app, &updater, run = found->run, window = call.caller.label, reply = std::move(call.reply)] {
    const updater::ProgressCall progress = [&](const updater::Progress& p) {
      Json payload = {{"downloaded", p.downloaded}, {"total", p.total ? Json(*p.total) : Json(nullptr)}};
      app.emit_to(window, kUpdateProgressEvent, payload);
    };
    auto answered = run(updater, window, progress);
    if (!answered) return reject_with(reply, answered.error().message);
    reply.resolve(json::write(*answered));
  });
}

void resources_group(App& app, Invocation call) {
  if (call.name != "close") return reject_with(call.reply, "Command " + call.name + " not found");
  auto payload = parse_payload(call.payload);
  uint32_t rid = 0;
  std::string error;
  if (!read_argument(payload, call.name, "rid", call, rid, error)) return reject_with(call.reply, error);
  // Quick: it flags the download, which ends on its own thread, and removes at most one package.
  const auto closed = app_updater(app).close(call.caller.label, rid);
  closed ? call.reply.resolve("null") : reject_with(call.reply, closed.error().message);
}

void forget_update_offers(App& app, std::string_view window) {
  // A run that never made an updater has no offers to forget, and makes none for it.
  auto* updater = app.try_state<updater::Updater>();
  if (updater == nullptr) updater = made_for_process.load();
  if (updater != nullptr) updater->forget(window);
}

}  // namespace vantrel::shell
