#pragma once

// The messages a command streams to its page, kept in order, for tests that drive streaming commands
// without a window host.
//
//   ChannelLog log;
//   auto answer = testing::start(table, app, "live_changes", ..., log.sender());
//   ASSERT_TRUE(log.wait_for(1));

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/invocation.hpp"

namespace vantrel::testing {

class ChannelLog {
 public:
  struct Message {
    uint32_t channel = 0;
    std::string json;
    friend bool operator==(const Message&, const Message&) = default;
  };

  // While `listening` is false every send fails, as for a page that has gone away.
  shell::ChannelSender sender(bool listening = true) {
    return [this, listening](uint32_t channel, std::string json) {
      {
        std::lock_guard lock(mutex_);
        messages_.push_back({channel, std::move(json)});
      }
      arrived_.notify_all();
      return listening;
    };
  }

  // Until `count` messages have come; false after 30 seconds without them.
  bool wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return messages_.size() >= count; });
  }

  std::vector<Message> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;  // guards messages_
  std::condition_variable arrived_;
  std::vector<Message> messages_;
};

}  // namespace vantrel::testing
