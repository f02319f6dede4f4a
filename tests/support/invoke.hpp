#pragma once

#include <chrono>
#include <future>
#include <string>
#include <utility>

#include "shell/command_table.hpp"

namespace vantrel::testing {

struct Answer {
  bool handled = false;
  bool ok = false;
  std::string json;  // the resolved value, or the rejection's error value
};

// Calls a command as a page would; the answer comes later (a streaming command answers when its
// stream is over). Channel messages go to `channels`.
inline std::future<Answer> start(const shell::CommandTable& table, shell::App& app, std::string name,
                                 shell::Payload payload, shell::ChannelSender channels = {},
                                 std::string caller = "main") {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  shell::Invocation inv;
  inv.name = std::move(name);
  inv.payload = std::move(payload);
  inv.caller.label = std::move(caller);
  inv.reply = shell::Reply([promise](bool ok, std::string json) { promise->set_value(Answer{true, ok, std::move(json)}); });
  inv.channel_sender = std::move(channels);
  if (!table.dispatch(app, std::move(inv))) promise->set_value(Answer{});
  return future;
}

// Waits for an answer to come; "no answer" after 30 seconds, so a fault cannot hang the suite.
inline Answer await(std::future<Answer>&& future) {
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return Answer{true, false, "no answer"};
  return future.get();
}

// Calls a command as a page would and waits for its answer.
inline Answer invoke(const shell::CommandTable& table, shell::App& app, std::string name, shell::Payload payload,
                     std::string caller = "main") {
  auto future = start(table, app, std::move(name), std::move(payload), {}, std::move(caller));
  return await(std::move(future));
}

}  // namespace vantrel::testing
