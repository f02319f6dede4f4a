/*
 * Runs the SIP engine as a child process and pairs each command with its answer. Lines from the
 * engine pass through one callback: states replace the shared snapshot, and replies join a queue
 * that send waits on. Commands must come one at a time, because send takes the front reply as its
 * own and kills the process when none comes or the id differs.
 */
#include "features/phone/engine.hpp"

#include <sodium.h>

#include "core/json/write.hpp"

namespace vantrel::features::phone {
namespace {

constexpr std::string_view kStoppedResponding =
    "The native phone stopped responding and was disconnected. Reconnect the device.";

void set_state(EngineShared& shared, PhoneState state) {
  std::lock_guard lock(shared.mutex);
  shared.state = std::move(state);
}

}  // namespace

PhoneState EngineShared::copy() const {
  std::lock_guard lock(mutex);
  return state;
}

std::string EngineShared::phase() const {
  std::lock_guard lock(mutex);
  return state.phase;
}

Result<std::unique_ptr<PhoneEngine>> PhoneEngine::start(const std::filesystem::path& engine,
                                                        const std::filesystem::path& ca, EngineTiming timing) {
  if (!engine.is_absolute() || !ca.is_absolute()) return fail("SIP engine and CA paths must be absolute.");
  auto shared = std::make_shared<EngineShared>();
  auto replies = std::make_shared<Replies>();
  // The reader stops at the first bad line: no line is skipped and no resynchronisation is tried.
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  // Called for a bad line and also handed to the child process, so the exchange lets only the
  // first call act. Closing the queue wakes a waiting send at once instead of leaving it to time
  // out.
  auto stop = [shared, replies, stopped] {
    if (stopped->exchange(true)) return;
    set_state(*shared, disconnected_phone_state());
    std::lock_guard lock(replies->mutex);
    replies->closed = true;
    replies->arrived.notify_all();
  };
  auto on_line = [shared, replies, stopped, stop](std::string_view line) {
    // Keeps a later state line from overwriting the disconnected state that stop has set.
    if (stopped->load()) return;
    auto parsed = parse_engine_line(line);
    if (auto* state = std::get_if<PhoneState>(&parsed)) {
      set_state(*shared, std::move(*state));
    } else if (auto* reply = std::get_if<EngineReply>(&parsed)) {
      std::lock_guard lock(replies->mutex);
      replies->queue.push_back(*reply);
      replies->arrived.notify_all();
    } else {
      stop();
    }
  };
  platform::ChildProcess::Options options;
  options.discard_stderr = true;
  // parse_engine_line refuses a line that lacks its line feed.
  options.keep_line_feed = true;
  options.max_line_bytes = kEngineLineLimit + 1;
  auto child = platform::ChildProcess::start_with(engine, {ca.string()}, options, on_line, stop);
  if (!child) return fail("The native SIP engine could not start.");
  std::unique_ptr<PhoneEngine> link(new PhoneEngine(std::move(shared), std::move(replies), timing));
  link->child_ = std::move(*child);
  return link;
}

PhoneEngine::~PhoneEngine() {
  // The shared state can outlive this link, so its other holders are told first.
  shared_->running.store(false);
  child_.reset();  // kills, reaps and joins the reader
}

void PhoneEngine::kill() {
  child_->kill();
  child_->wait();
}

Result<PhoneState> PhoneEngine::send(Json command) {
  const uint64_t id = ++last_id_;
  command["id"] = id;
  std::string text = json::write(command);
  // The text already holds the password, so the JSON copy is wiped in place here and the text on
  // each path below.
  if (command.contains("password") && command["password"].is_string()) {
    auto& secret = command["password"].get_ref<std::string&>();
    sodium_memzero(secret.data(), secret.size());
  }
  if (text.size() > kCommandTextLimit) {
    sodium_memzero(text.data(), text.size());
    return fail("Phone command is too large.");
  }
  auto written = child_->write_line(text);
  sodium_memzero(text.data(), text.size());
  if (!written) return fail("The native phone stopped. Reconnect the device.");

  std::optional<EngineReply> reply;
  {
    std::unique_lock lock(replies_->mutex);
    // The queue is tested before the closed flag matters, so a reply that arrived just before the
    // reader stopped still counts.
    replies_->arrived.wait_for(lock, timing_.reply_wait,
                               [&] { return !replies_->queue.empty() || replies_->closed; });
    if (!replies_->queue.empty()) {
      reply = replies_->queue.front();
      replies_->queue.pop_front();
    }
  }
  if (!reply) {
    // A late reply would otherwise be taken as the answer to the next command.
    kill();
    return fail(std::string(kStoppedResponding));
  }
  if (reply->id != id) {
    kill();
    return fail("The phone protocol lost synchronization and was disconnected.");
  }
  if (!reply->ok) return fail("The phone could not complete that action. Check its connection and call state.");
  return shared_->copy();
}

}  // namespace vantrel::features::phone
