/*
 * Finds commands and group handlers by name and runs them, returning false when the name is
 * unknown. dispatch runs a Sync command on the calling thread and an Async one on the pool, both
 * within a request scope. The table must outlive its pool tasks, which point into its entries.
 */
#include "shell/command_table.hpp"

#include <algorithm>

#include "shell/request_session.hpp"

namespace vantrel::shell {

// Keys and words run in parallel, one pair per parameter; an empty key leaves the word alone, as
// in "calling window; `id` text".
std::string CommandTable::Row::parameters() const {
  if (keys.empty()) return "none";
  std::string out;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) out += "; ";
    out += keys[i].empty() ? words[i] : fmt::format("`{}` {}", keys[i], words[i]);
  }
  return out;
}

const CommandTable::Row* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(std::string(name));
  return it == entries_.end() ? nullptr : &it->second.row;
}

std::vector<CommandTable::Row> CommandTable::rows() const {
  std::vector<Row> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(entry.row);
  // The map's iteration order is unspecified; sorting by name makes the listing repeatable.
  std::sort(out.begin(), out.end(), [](const Row& a, const Row& b) { return a.name < b.name; });
  return out;
}

void CommandTable::group(std::string_view name, GroupHandler handler) {
  if (!groups_.emplace(std::string(name), std::move(handler)).second) {
    fmt::print(stderr, "command group {} is registered twice\n", name);
    std::abort();
  }
}

bool CommandTable::dispatch_group(App& app, std::string_view group, Invocation invocation) const {
  auto it = groups_.find(std::string(group));
  if (it == groups_.end()) return false;
  it->second(app, std::move(invocation));
  return true;
}

bool CommandTable::dispatch(App& app, Invocation invocation) const {
  auto it = entries_.find(invocation.name);
  if (it == entries_.end()) return false;
  const Entry& entry = it->second;
  // A page's call runs as a request of the session the page showed as it made it.
  std::shared_ptr<RequestSession> request;
  if (invocation.session) {
    request = std::make_shared<RequestSession>(*invocation.session);
    invocation.reply = answered_in_its_session(std::move(invocation.reply), request);
  }
  if (entry.row.mode == Mode::Sync) {
    const RequestSession::Scope in(std::move(request));
    entry.run(app, invocation, true);
    return true;
  }
  // The payload moves into the task unread: nothing of it is decoded on the calling thread.
  const Runner* run = &entry.run;
  // The pointer to the runner survives later registrations, because an unordered_map does not move
  // its elements when it rehashes.
  app.pool().submit([run, &app, inv = std::move(invocation), request = std::move(request)]() mutable {
    const RequestSession::Scope in(std::move(request));
    (*run)(app, inv, true);
  });
  return true;
}

// Runs on the calling thread even for an Async command, and opens no request scope.
bool CommandTable::read_arguments(App& app, Invocation invocation) const {
  auto it = entries_.find(invocation.name);
  if (it == entries_.end()) return false;
  it->second.run(app, invocation, false);
  return true;
}

}  // namespace vantrel::shell
