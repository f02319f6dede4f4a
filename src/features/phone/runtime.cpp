/*
 * Keeps at most one phone engine running per process and ties it to the owner key of the signed-in
 * session. Connect, resume and activation all go through start_native_phone, which starts the
 * engine, provisions it and gives it a watcher thread; the finished PhoneSession then moves into
 * the slot. These operations hold the slot mutex from start to end, so a stop waits for a start in
 * progress. The session can change during slow steps, so the owner is compared with the current
 * scope more than once on the way. The watcher never takes the slot mutex, which lets a stop join
 * it under that lock.
 */
#include "features/phone/runtime.hpp"

#include <fmt/format.h>
#include <sodium.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <thread>

#include "api/app_session.hpp"
#include "context/config.hpp"
#include "features/phone/scope.hpp"
#include "features/phone/store.hpp"
#include "platform/folders.hpp"
#include "platform/window_host.hpp"
#include "shell/log.hpp"
#include "shell/run.hpp"

namespace vantrel::features::phone {
namespace {

constexpr std::string_view kRefresh = "native-phone-refresh";

// Move-only. A moved-from session has a null engine and no joinable thread, so its destructor does
// nothing. Move-assigning over a session whose watcher still runs would terminate the process, as
// std::thread does; the code therefore makes sure the slot is empty before it puts a new session
// there.
struct PhoneSession {
  std::unique_ptr<PhoneEngine> engine;
  std::string owner;
  // Set only by connect_activated_phone_blocking. A phone started by connect or resume has none,
  // so it never matches an installation when reuse is asked for.
  std::optional<std::string> installation;
  std::thread watcher;

  PhoneSession() = default;
  PhoneSession(PhoneSession&&) = default;
  PhoneSession& operator=(PhoneSession&&) = default;
  // Stopping: the watcher leaves within one poll and is joined (it never waits on the main thread),
  // then the engine is killed and reaped.
  ~PhoneSession() {
    // Must come before the join: the watcher loops until this flag is false, so the join would
    // otherwise never return.
    if (engine) engine->shared()->running.store(false);
    if (watcher.joinable()) watcher.join();
  }
};

struct Slot {
  std::mutex mutex;  // guards session; held through a whole phone operation
  std::optional<PhoneSession> session;
};

Slot& slot() {
  static Slot s;
  return s;
}

std::mutex options_mutex;  // guards runtime_options
RuntimeOptions runtime_options;

// Returns a copy, so the files callback later runs without options_mutex held.
RuntimeOptions options() {
  std::lock_guard lock(options_mutex);
  return runtime_options;
}

// Queues the call and returns without waiting for the main thread. With no window host the call is
// dropped. The queued task keeps a raw host pointer, so the host must outlive it.
void post_window_call(shell::App& app, std::function<void(platform::WindowHost&)> call) {
  platform::WindowHost* host = app.host();
  if (host == nullptr) return;
  host->post([host, call = std::move(call)] { call(*host); });
}

// Polls the phase and acts only when it differs from the last one seen; a phase that comes and
// goes between two polls goes unnoticed. It owns a share of EngineShared and a copy of the owner,
// so it needs neither the PhoneSession nor the slot.
void watch_phone(shell::App* app, std::string owner, std::shared_ptr<EngineShared> shared,
                 std::chrono::milliseconds poll) {
  std::string last;
  while (shared->running.load()) {
    const std::string phase = shared->phase();
    if (phase != last) {
      auto scope = current_phone_scope(*app);
      // The flag is read again because a stop may have begun during the scope lookup. If the
      // session now belongs to someone else, or has no scope, the windows are told nothing.
      if (scope && *scope == owner && shared->running.load()) {
        // The payload is null: the event says that something changed, not what the new state is.
        app->emit_to("main", kRefresh, Json());
        if (phase == "incoming") {
          post_window_call(*app, [](platform::WindowHost& host) {
            if (!host.has_window("main")) return;
            (void)host.unminimize("main");
            (void)host.show("main");
            (void)host.request_user_attention("main", platform::UserAttention::critical);
          });
        } else if (last == "incoming") {
          // Leaving "incoming" withdraws the request for attention. For example, "incoming"
          // followed by any other phase lands here once, since last is then replaced.
          post_window_call(*app, [](platform::WindowHost& host) {
            for (const char* label : {"main", "native-phone"}) {
              if (host.has_window(label)) (void)host.request_user_attention(label, std::nullopt);
            }
          });
        }
      }
    }
    last = phase;
    std::this_thread::sleep_for(poll);
  }
}

// Returns a session that is not yet in the slot, so a caller that gives up just lets it go out of
// scope and the phone stops. The provisioned state is written only after the engine has accepted
// the profile; on an earlier error it is left as it was.
Result<PhoneSession> start_native_phone(shell::App& app, const std::string& owner, const Provision& profile,
                                        PhoneState& provisioned) {
  const RuntimeOptions opts = options();
  auto files = opts.files ? opts.files() : locate_engine_files();
  if (!files) return std::unexpected(files.error());
  auto engine = PhoneEngine::start(files->engine, files->ca, opts.timing);
  if (!engine) return std::unexpected(engine.error());
  auto state = (*engine)->send(provision_message(profile));
  if (!state) return std::unexpected(state.error());
  provisioned = *state;
  PhoneSession session;
  session.owner = owner;
  // The watcher gets its shared state while the local engine pointer is still valid; the next line
  // moves that pointer into the session and leaves it null.
  session.watcher = std::thread(watch_phone, &app, owner, (*engine)->shared(), opts.watcher_poll);
  session.engine = std::move(*engine);
  return session;
}

// Passes on the scope's own error if there is no valid session, and uses the given sentence only
// when a scope exists but differs from the owner.
Result<void> same_scope(shell::App& app, const std::string& owner, std::string_view changed) {
  auto scope = current_phone_scope(app);
  if (!scope) return std::unexpected(scope.error());
  if (*scope != owner) return fail(std::string(changed));
  return {};
}

std::once_flag hooks_once;

}  // namespace

// Only builds the paths from the configured names; whether the files exist is checked in
// log_engine_files.
Result<EngineFiles> locate_engine_files() {
  auto folder = platform::program_folder();
  if (!folder) return fail("Could not locate Vantrel.");
  const auto& engine = context::built_in_config().sip_engine;
  return EngineFiles{*folder / engine.executable, *folder / engine.certificate};
}

void log_engine_files() {
  auto files = locate_engine_files();
  if (!files) return log::warn(fmt::format("phone engine: {}", files.error().message));
  std::error_code error;
  // The error_code overload keeps a failed file lookup from throwing; it simply counts as missing.
  if (::access(files->engine.c_str(), X_OK) != 0 || !std::filesystem::is_regular_file(files->ca, error)) {
    return log::warn(
        fmt::format("phone engine missing: {} and {} should both be there", files->engine.string(), files->ca.string()));
  }
  log::info(fmt::format("phone engine: {} with {}", files->engine.string(), files->ca.string()));
}

void set_runtime_options(RuntimeOptions o) {
  std::lock_guard lock(options_mutex);
  runtime_options = std::move(o);
}

void stop_native_phone() {
  (void)take_native_phone();
}

// The owner is copied first because reset destroys the string. The call may block for a running
// phone operation and then for up to about one watcher poll.
std::optional<std::string> take_native_phone() {
  std::lock_guard lock(slot().mutex);
  if (!slot().session) return std::nullopt;
  std::string owner = slot().session->owner;
  slot().session.reset();
  return owner;
}

// The scope hook receives session fields already in hand, so it uses phone_scope, which takes no
// lock, and not current_phone_scope.
void install_phone_hooks() {
  std::call_once(hooks_once, [] {
    api::add_stop_phone_hook(stop_native_phone);
    shell::set_stop_phone_hook(stop_native_phone);
    shell::set_phone_scope_hook([](const shell::SessionFields& s) { return phone_scope(s); });
  });
}

bool phone_running() {
  std::lock_guard lock(slot().mutex);
  return slot().session.has_value();
}

void stop_phone_of(const std::string& owner) {
  std::lock_guard lock(slot().mutex);
  if (slot().session && slot().session->owner == owner) slot().session.reset();
}

Result<PhoneState> connect_phone_blocking(shell::App& app, const std::string& owner, Provision profile,
                                          const std::string& line) {
  std::lock_guard lock(slot().mutex);
  auto& current = slot().session;
  // The steps run inside a lambda so that every early return still reaches the password wipe below
  // it.
  auto result = [&]() -> Result<PhoneState> {
    if (auto ok = same_scope(app, owner, "The signed-in workspace changed before provisioning."); !ok)
      return std::unexpected(ok.error());
    if (current) return fail("Disconnect the current phone before provisioning another.");
    PhoneState state;
    auto session = start_native_phone(app, owner, profile, state);
    if (!session) return std::unexpected(session.error());
    // Saved only after provisioning succeeded, so a profile the engine refused never replaces a
    // stored one.
    if (auto saved = save_saved_phone(Saved{owner, line, profile}); !saved) return std::unexpected(saved.error());
    if (auto ok = same_scope(app, owner, kWorkspaceChanged); !ok) return std::unexpected(ok.error());
    current = std::move(*session);
    return state;
  }();
  sodium_memzero(profile.password.data(), profile.password.size());
  return result;
}

// Leaves the saved phone in the credential store, so resume_saved_phone can start it again;
// forgetting is what removes it.
Result<void> disconnect_phone_blocking(shell::App& app, const std::string& owner) {
  std::lock_guard lock(slot().mutex);
  if (auto ok = same_scope(app, owner, kWorkspaceChanged); !ok) return ok;
  if (slot().session && slot().session->owner == owner) slot().session.reset();
  return {};
}

Result<void> forget_phone_blocking(shell::App& app, const std::string& owner) {
  std::lock_guard lock(slot().mutex);
  if (auto ok = same_scope(app, owner, kWorkspaceChanged); !ok) return ok;
  // The enrollment is disabled before the credential is removed, and the phone is stopped last. A
  // failure at either store step returns at once and leaves the phone running.
  if (auto ok = disable_current_enrollment(owner); !ok) return ok;
  if (auto ok = remove_phone_credential(owner); !ok) return ok;
  if (slot().session && slot().session->owner == owner) slot().session.reset();
  return {};
}

Result<PhoneState> phone_command_blocking(shell::App& app, const std::string& owner, const std::string& op,
                                          const std::string& value) {
  std::lock_guard lock(slot().mutex);
  auto& current = slot().session;
  // No phone is not an error: the caller gets the idle state, and the scope is not even checked.
  if (!current) return idle_phone_state();
  constexpr std::string_view kMoved = "The workspace changed. Reconnect its phone device.";
  auto scope = current_phone_scope(app);
  if (current->owner != owner || !scope || *scope != owner) {
    current.reset();
    return fail(std::string(kMoved));
  }
  Json command = Json::object();
  command["op"] = op;
  command["value"] = value;
  auto state = current->engine->send(std::move(command));
  // A failed command alone keeps the phone. The slot is emptied only if the engine process is
  // gone, so that a later connect is not refused because of a dead one.
  if (!state && current->engine->exited()) current.reset();
  return state;
}

Result<std::optional<PhoneConnection>> resume_saved_phone(shell::App& app, const std::string& owner) {
  std::lock_guard lock(slot().mutex);
  auto& current = slot().session;
  if (auto ok = same_scope(app, owner, kWorkspaceChanged); !ok) return std::unexpected(ok.error());
  // A phone left by another owner is stopped even if this owner turns out to have nothing saved.
  if (current && current->owner != owner) current.reset();
  auto saved = load_saved_phone(owner);
  if (!saved) return std::unexpected(saved.error());
  if (!*saved) return std::optional<PhoneConnection>();
  auto wipe = [&] { sodium_memzero((*saved)->profile.password.data(), (*saved)->profile.password.size()); };
  // Checked again because reading the credential store can block, long enough for the session to
  // change.
  if (auto ok = same_scope(app, owner, kWorkspaceChanged); !ok) {
    wipe();
    return std::unexpected(ok.error());
  }
  PhoneState state;
  if (!current) {
    auto session = start_native_phone(app, owner, (*saved)->profile, state);
    wipe();
    if (!session) return std::unexpected(session.error());
    current = std::move(*session);
  } else {
    wipe();
    auto snapshot = current->engine->send(Json{{"op", "snapshot"}});
    if (!snapshot) return std::unexpected(snapshot.error());
    state = *snapshot;
  }
  // The wipe touched only the password, so the line is still intact here.
  return std::optional<PhoneConnection>(PhoneConnection{state, (*saved)->line});
}

Result<PhoneConnection> connect_activated_phone_blocking(shell::App& app, const std::string& owner,
                                                         const std::string& installation,
                                                         const ActivatedProfile& activated, bool reuse,
                                                         const std::function<void()>& remember_lease) {
  std::lock_guard lock(slot().mutex);
  auto& current = slot().session;
  if (auto ok = same_scope(app, owner, kWorkspaceChanged); !ok) return std::unexpected(ok.error());
  if (current) {
    if (current->owner == owner) {
      // Reuse needs both the flag and the same installation. A running phone with no installation,
      // or one started for "a" when "b" is asked for, must be disconnected first.
      if (!reuse || current->installation != installation)
        return fail("Disconnect the current phone before reconnecting it.");
      auto snapshot = current->engine->send(Json{{"op", "snapshot"}});
      if (!snapshot) return std::unexpected(snapshot.error());
      // Called only once the phone has answered, and with the slot mutex held. The callback must
      // not call back into functions that lock the slot, since std::mutex is not recursive.
      remember_lease();
      return PhoneConnection{*snapshot, activated.line};
    }
    current.reset();
  }
  PhoneState state;
  auto session = start_native_phone(app, owner, activated.profile, state);
  if (!session) return std::unexpected(session.error());
  session->installation = installation;
  current = std::move(*session);
  auto scope = current_phone_scope(app);
  if (!scope) return std::unexpected(scope.error());
  // The session changed while the engine was starting, so the new phone is stopped and no lease is
  // remembered.
  if (*scope != owner) {
    current.reset();
    return fail(std::string(kWorkspaceChanged));
  }
  remember_lease();
  return PhoneConnection{state, activated.line};
}

}  // namespace vantrel::features::phone
