#pragma once

// A session bus of the test's own, with GNOME Keyring's Secret Service on it as a desktop has one:
// the bus starts the keyring daemon on the first call that names it, and starts it again after it
// died, with its login keyring locked. The bus, the daemon and every file they use live in a
// temporary folder (home, XDG folders and the bus's socket); no display is set, so nothing can open
// an unlock prompt and wait for someone to answer it. The user's own bus and keyrings are never
// touched. Every wait is for an event (a name owned or gone, a process ended), within a bound.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.hpp"
#include "support/scoped_env.hpp"

namespace vantrel::testing {

class KeyringBus {
 public:
  enum class Provider {
    // GNOME Keyring, started by the bus on demand.
    gnome_keyring,
    // Nothing: no Secret Service is registered on the bus and none can be started.
    none,
  };

  // The password of the throw-away login keyring.
  static constexpr const char* kPassword = "throw-away";

  // Starts the bus; running() says whether it did, problem() why not.
  explicit KeyringBus(Provider provider = Provider::gnome_keyring);
  KeyringBus(const KeyringBus&) = delete;
  KeyringBus& operator=(const KeyringBus&) = delete;
  // Ends the keyring daemon and the bus, and removes the folder.
  ~KeyringBus();

  // Whether the programs this needs are installed; the text says which one is missing. Tests skip,
  // saying so, only where this is false.
  static bool available(std::string* missing = nullptr);

  bool running() const { return !address_.empty(); }
  const std::string& problem() const { return problem_; }
  // The bus's address, for DBUS_SESSION_BUS_ADDRESS of the test process or of a child program.
  // After stop() it names a socket that is gone.
  const std::string& address() const { return address_; }
  // The temporary folder: home/ (with the keyrings under home/.local/share/keyrings), run/, the
  // bus's configuration and socket.
  const std::filesystem::path& folder() const { return folder_; }

  // Unlocks the login keyring with kPassword, making it (and the default alias naming it) the first
  // time; starts the daemon through the bus when it does not run.
  ::testing::AssertionResult unlock();
  // Puts an item with these attributes and this secret, taken as it is, into the default keyring
  // (unlocked), as another program might have left it: in place of an item with the same attributes,
  // or, with `replace` false, beside it.
  ::testing::AssertionResult store_item(const std::map<std::string, std::string>& attributes,
                                        std::string_view secret, bool replace = true);
  // The secrets of every item whose attributes include these, as the service's own search finds them;
  // the default keyring must be unlocked.
  ::testing::AssertionResult secrets_of(const std::map<std::string, std::string>& attributes,
                                        std::vector<std::string>& secrets);
  // Locks the default collection; reading its items needs an unlock from now on.
  ::testing::AssertionResult lock();
  // Kills the keyring daemon and waits until its name is gone from the bus and the process has ended.
  // The next call that names the Secret Service makes the bus start it again, its keyring locked.
  ::testing::AssertionResult kill_daemon();
  // Makes the bus start the keyring daemon when none runs, and waits until it answers (a first call
  // of a store, bounded in seconds, then meets a daemon that is up, however busy the machine).
  ::testing::AssertionResult start_daemon();
  // Ends the keyring daemon and the bus; the address then names a socket that is gone.
  ::testing::AssertionResult stop();

  // The process that owns the Secret Service's name now, or 0 when none does.
  pid_t daemon_pid();

 private:
  ::testing::AssertionResult connect();
  // A session without transport encryption (secrets cross the test's own bus only): its path.
  ::testing::AssertionResult open_plain_session(std::string& path);
  ::testing::AssertionResult default_collection(std::string& path);
  void close_connection();

  Provider provider_;
  std::filesystem::path folder_;
  std::string problem_;
  std::mutex mutex_;  // guards printed_, written on the bus's reader thread
  std::string printed_;
  std::string address_;
  std::unique_ptr<platform::ChildProcess> bus_;
  GDBusConnection* connection_ = nullptr;  // the test's own, for unlocking, locking and names
};

// Points the test process at a keyring bus of its own, its login keyring unlocked, with no connection
// left from an earlier bus; `on_bus` puts the old address back when it goes (before the bus, when
// declared after it). Skips the test, saying why, where the programs it needs are missing, and fails it
// where the bus does not start: nothing then.
std::unique_ptr<KeyringBus> use_unlocked_keyring(std::unique_ptr<ScopedEnv>& on_bus);

// A peer on a bus that owns the Secret Service's name and answers at most the question whether it is
// there (a read of its Collections property); every other call it takes and never answers, as a
// service stuck behind a prompt or a hung keyring does.
class SilentSecretService {
 public:
  enum class Probe {
    answered,    // it answers the probe, then waits
    unanswered,  // it answers nothing at all, as a keyring still starting
  };

  explicit SilentSecretService(const std::string& address, Probe probe = Probe::answered);
  SilentSecretService(const SilentSecretService&) = delete;
  SilentSecretService& operator=(const SilentSecretService&) = delete;
  ~SilentSecretService();

  // Whether it owns the name; the text says why not.
  ::testing::AssertionResult registered() const;

 private:
  GDBusConnection* connection_ = nullptr;
  std::string problem_;
  Probe probe_;
};

// A peer on one bus that owns the Secret Service's name and passes every call on to the Secret Service
// of another bus (a KeyringBus's), answering each as that one answers: the programs on the first bus
// use that keyring through it. While writes are held, a write (an item made) is passed on, and so
// stored and answered, only `late` after it came, or when let go, as a keyring that takes seconds to
// store an item while it answers every other call, another program's included, at once.
class LateSecretService {
 public:
  LateSecretService(const std::string& address, const std::string& keyring_address,
                    std::chrono::milliseconds late);
  LateSecretService(const LateSecretService&) = delete;
  LateSecretService& operator=(const LateSecretService&) = delete;
  // Answers what is held with a failure, and waits for every call under way.
  ~LateSecretService();

  // Whether it owns the name and reaches the keyring; the text says why not.
  ::testing::AssertionResult registered() const;

  void hold_writes();
  // Whether a write waits now; waits for one within the bound of wait.hpp.
  bool wait_until_a_write_is_held() const;
  // Passes the held writes on and every later one at once, and waits until every call taken is
  // answered, within the bound of wait.hpp.
  bool let_writes_go();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vantrel::testing
