#pragma once

// Our end of one running SIP engine process: its pipes, the reader that turns its lines into the
// current state and into replies, and one command at a time with a bounded wait for its reply.
// Everything here blocks; nothing of it runs on the main thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>

#include "core/json.hpp"
#include "core/result.hpp"
#include "features/phone/protocol.hpp"
#include "platform/child_process.hpp"

namespace vantrel::features::phone {

// The state and the running flag, shared by the link, its reader and the phone watcher.
struct EngineShared {
  mutable std::mutex mutex;  // guards state only; never held across a read, a write or a wait
  PhoneState state = idle_phone_state();
  std::atomic<bool> running{true};

  PhoneState copy() const;
  std::string phase() const;
};

struct EngineTiming {
  std::chrono::milliseconds reply_wait{3000};
};

class PhoneEngine {
 public:
  // Both paths must be absolute. Writes nothing: provisioning is the caller's first command.
  static Result<std::unique_ptr<PhoneEngine>> start(const std::filesystem::path& engine,
                                                    const std::filesystem::path& ca, EngineTiming timing = {});
  ~PhoneEngine();
  PhoneEngine(const PhoneEngine&) = delete;
  PhoneEngine& operator=(const PhoneEngine&) = delete;

  // Adds the next `id`, writes the command and waits for its reply; the state as the reader had it
  // when the reply came. The caller holds the phone slot, so commands never overlap.
  Result<PhoneState> send(Json command);
  PhoneState state() const { return shared_->copy(); }
  std::shared_ptr<EngineShared> shared() const { return shared_; }
  bool exited() { return child_->exited(); }
  void kill();

 private:
  struct Replies {
    std::mutex mutex;  // guards queue and closed
    std::condition_variable arrived;
    std::deque<EngineReply> queue;
    bool closed = false;
  };
  PhoneEngine(std::shared_ptr<EngineShared> shared, std::shared_ptr<Replies> replies, EngineTiming timing)
      : shared_(std::move(shared)), replies_(std::move(replies)), timing_(timing) {}

  std::shared_ptr<EngineShared> shared_;
  std::shared_ptr<Replies> replies_;
  EngineTiming timing_;
  std::unique_ptr<platform::ChildProcess> child_;
  uint64_t last_id_ = 0;
};

}  // namespace vantrel::features::phone
