/*
 * Takes a page's call from permission check to answer. route_call checks the caller, then hands
 * the invocation to a group handler or to the command dispatcher, and refuses it when neither
 * takes it. The group handlers here compare the command name, answer through the call's reply and
 * refuse unknown names themselves. Window operations run on the calling thread, while a restart
 * goes to the pool.
 */
#include "shell/command_groups.hpp"

#include <fmt/format.h>

#include <variant>

#include "context/config.hpp"
#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "platform/window_host.hpp"
#include "shell/restart.hpp"
#include "shell/updater_group.hpp"

namespace vantrel::shell {

namespace {

std::string json_string(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

void refuse(const Reply& reply, std::string_view sentence) {
  reply.reject(json_string(sentence));
}

void not_found(const Invocation& call) {
  refuse(call.reply, fmt::format("Command {} not found", call.name));
}

// A void success has no value to send, so it resolves with JSON null; a failure rejects with its
// message as a JSON string.
void answer(const Reply& reply, const Result<void>& done) {
  done ? reply.resolve("null") : refuse(reply, done.error().message);
}

void app_group(App&, Invocation call) {
  const auto& identity = context::built_in_config().identity;
  if (call.name == "version") return call.reply.resolve(json_string(identity.version));
  if (call.name == "name") return call.reply.resolve(json_string(identity.product_name));
  if (call.name == "identifier") return call.reply.resolve(json_string(identity.identifier));
  not_found(call);
}

// The window named by the payload's `label`, or else the calling window.
std::string target_window(const Invocation& call) {
  // A payload that is not text, does not parse or is not an object falls through to the caller, as
  // does a label that is not a string: {"label":"main"} targets "main", {"label":7} the calling
  // window.
  if (const auto* text = std::get_if<std::string>(&call.payload)) {
    if (auto payload = json::parse(*text); payload && payload->is_object()) {
      if (auto it = payload->find("label"); it != payload->end() && it->is_string())
        return it->get<std::string>();
    }
  }
  return call.caller.label;
}

void window_group(App& app, Invocation call) {
  platform::WindowHost* host = app.host();
  const std::string label = target_window(call);
  // The host is tested only once a command has matched, so an unknown command is answered "not
  // found" even in a run without windows.
  const auto run = [&](Result<void> (platform::WindowHost::*operation)(std::string_view)) {
    if (host == nullptr) return refuse(call.reply, "There are no windows in this run.");
    answer(call.reply, (host->*operation)(label));
  };
  const std::string_view command = call.name;
  if (command == "close") return run(&platform::WindowHost::close);
  if (command == "destroy") return run(&platform::WindowHost::destroy);
  if (command == "show") return run(&platform::WindowHost::show);
  if (command == "set_focus") return run(&platform::WindowHost::focus);
  if (command == "minimize") return run(&platform::WindowHost::minimize);
  if (command == "toggle_maximize" || command == "internal_toggle_maximize")
    return run(&platform::WindowHost::toggle_maximize);
  if (command == "start_dragging") return run(&platform::WindowHost::start_dragging);
  not_found(call);
}

// `exit` has no handler: no permission grants it, and a program that only ends is never wanted.
void process_group(App& app, Invocation call) {
  if (call.name != "restart") return not_found(call);
  // Saving the state and stopping the engines wait: not on the windows' thread. In place, the
  // answer is the new program itself; it comes only when the restart failed.
  app.pool().submit([&app, reply = std::move(call.reply)] { answer(reply, restart_program(app)); });
}

}  // namespace

// Call once per table: CommandTable::group aborts the program when a name is registered a second
// time.
void register_command_groups(CommandTable& table) {
  table.group("app", app_group);
  table.group("window", window_group);
  table.group("process", process_group);
  table.group("updater", updater_group);
  table.group("resources", resources_group);
}

void route_call(App& app, const CommandTable& table, const context::AllowedCommandTable& allowed,
                const context::Caller& caller, Invocation invocation) {
  auto checked = context::check_command(allowed, caller, invocation.name);
  if (!checked) return refuse(invocation.reply, checked.error().message);
  // The check's parts look into the name, which the group's call replaces.
  const std::string missing = context::command_not_found(*checked).message;
  // Kept because the invocation is moved into the table below, which drops it unanswered when
  // nothing serves the name.
  const Reply reply = invocation.reply;
  bool served = false;
  if (checked->group) {
    // Copied before the name is overwritten, since group_name is a view into it. For
    // "plugin:window|close" the group is "window" and the handler sees the name "close".
    const std::string group(checked->group_name);
    invocation.name = std::string(checked->command);
    served = table.dispatch_group(app, group, std::move(invocation));
  } else {
    served = table.dispatch(app, std::move(invocation));
  }
  // A handler that refuses an unknown command still counts as served, so the call is not answered
  // twice.
  if (!served) refuse(reply, missing);
}

}  // namespace vantrel::shell
