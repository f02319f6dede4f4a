// Where the session's secrets live across runs whose credential store cannot be read: "cannot tell" is
// never taken for "absent", and the entry of a session that ended is never taken for the current one.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "api/app_session.hpp"
#include "api/crm_session.hpp"
#include "api/token_store.hpp"
#include "core/json/reader.hpp"
#include "features/registry.hpp"
#include "platform/credential_store.hpp"
#include "platform/files.hpp"
#include "platform/scratch_folder.hpp"
#include "shell/local_encryption.hpp"
#include "shell/saves_in_flight.hpp"
#include "shell/settings_files.hpp"
#include "support/full_disk.hpp"
#include "support/invoke.hpp"
#include "support/keyring_bus.hpp"
#include "support/log_capture.hpp"
#include "support/rotating_sessions.hpp"
#include "support/scoped_env.hpp"
#include "support/signed_in_app.hpp"
#include "support/text_files.hpp"
#include "support/wait.hpp"

namespace vantrel::api {
namespace {

using namespace std::chrono_literals;
namespace support = vantrel::testing;
namespace fs = std::filesystem;
using Op = platform::MemoryCredentialStore::Operation;
using Exchange = support::RotatingSessions::Exchange;
using Reads = support::RotatingSessions::Reads;

constexpr std::string_view kCrmEntry = kCrmRefreshTokenEntry;
constexpr const char* kService = "com.tarnwick.vantrel";

// The keyring as a test drives it: entries in memory, and calls that can be held until released, so a
// test sees what runs while the keyring does not answer and on which thread it runs; or a secret it
// hands out as it is, whatever it holds.
class HeldKeyring final : public platform::CredentialStore {
 public:
  platform::CredentialStoreKind kind() const override {
    return platform::CredentialStoreKind::secret_service;
  }
  platform::CredentialResult<std::optional<std::string>> read(std::string_view name) override {
    wait();
    if (planted) return planted;
    return entries.read(name);
  }
  platform::CredentialResult<void> write(std::string_view name, std::string_view secret) override {
    wait();
    return entries.write(name, secret);
  }
  platform::CredentialResult<void> erase(std::string_view name) override {
    wait();
    return entries.erase(name);
  }

  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // Waits (with a generous bound) until a call is held.
  bool wait_for_a_held_call() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return waiting_ > 0; });
  }
  std::vector<std::thread::id> callers() {
    std::lock_guard lock(mutex_);
    return callers_;
  }

  platform::MemoryCredentialStore entries;
  // What every read hands out, when set.
  std::optional<std::string> planted;

 private:
  void wait() {
    std::unique_lock lock(mutex_);
    callers_.push_back(std::this_thread::get_id());
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    --waiting_;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int waiting_ = 0;
  std::vector<std::thread::id> callers_;
};

// One scratch data folder seen by several runs of the program: each run starts with empty session
// fields, and the credential store it reaches is the keyring (a memory store) or, when no Secret
// Service answers, the owner-only file store.
class SessionSecrets : public ::testing::Test {
 protected:
  void SetUp() override {
    keyring_ = std::make_shared<platform::MemoryCredentialStore>();
    files_ = std::make_shared<platform::FileCredentialStore>(env_.folder, kService);
    shell::set_local_encryption(true);
  }

  // A CRM session kept as an earlier build left it: the marker, the token in the keyring, the
  // identity and the receipt watermarks of state.json.
  void crm_session_in_the_keyring(std::string_view token = "crm-old") {
    ASSERT_TRUE(write_token_file(env_.folder, env_.file(kDeviceTokenFile), "local-session"));
    ASSERT_TRUE(keyring_->set(kCrmEntry, token));
    auto s = env_.state->lock();
    s->remembered.last_identity = "42:7";
    s->remembered.chatdb_cursor = 9;
  }
  void crm_answers() {
    env_.fake.on("POST", "/auth/refresh").reply(200, R"({"data":{"token":"jwt","refresh_token":""}})");
    env_.fake.on("GET", "/users/me").reply(200, R"({"data":{"user":{"id":42,"tenant_id":7}}})");
    env_.fake.on("GET", "/v1/me").reply(200, R"({"data":{"workspace_id":5,"member_id":6}})");
    env_.fake.on("POST", "/v1/auth/refresh")
        .reply(200, R"({"accessToken":"a2","refreshToken":"app-new","expiresIn":3600})");
  }

  // An app-service session on the folder, with local encryption off: its marker, its refresh token and
  // its record (`record`). The platform renews it, and reads its account as member 6 of workspace 5.
  void app_session_recorded(const std::string& record) {
    shell::set_local_encryption(false);
    env_.fake.on("GET", "/v1/me").reply(200, R"({"data":{"workspace_id":5,"member_id":6}})");
    env_.fake.on("POST", "/v1/auth/refresh")
        .reply(200, R"({"accessToken":"a2","refreshToken":"app-new","expiresIn":3600})");
    ASSERT_TRUE(write_token_file(env_.folder, env_.file(kDeviceTokenFile), "local-session"));
    ASSERT_TRUE(write_token_file(env_.folder, env_.file(kAppRefreshTokenFile), "app-old"));
    ASSERT_TRUE(write_token_file(env_.folder, env_.file(kSessionSecretsFile), record));
  }

  // A new run: the session fields of memory are empty again, and the run reaches `store` (without one,
  // what the session bus of the environment offers, as the program opens it).
  void new_run(std::shared_ptr<platform::CredentialStore> store) {
    env_.app.pool().drain();
    wait_for_secrets_work();
    env_.forget_session();
    if (store) {
      set_credential_store(std::move(store));
    } else {
      // A new process keeps no connection to a keyring daemon an earlier one talked to.
      secret_service_disconnect();
      open_platform_credential_store(env_.folder, kService);
    }
  }
  void settle() {
    env_.app.pool().drain();
    wait_for_secrets_work();
    env_.app.pool().drain();
  }
  void restore() {
    restore_session(env_.app);
    settle();
  }
  std::optional<std::string> session_kind() {
    auto s = env_.state->lock();
    if (!s->device_token) return std::nullopt;
    return s->crm_refresh_token ? "crm" : "app";
  }
  // The secrets the keyring holds, whatever their entries' names.
  std::vector<std::string> keyring_secrets() const {
    std::vector<std::string> secrets;
    for (const auto& [name, secret] : keyring_->entries()) secrets.push_back(secret);
    return secrets;
  }
  // Whether the owner-only files hold any entry.
  bool files_hold_entries() const {
    std::error_code ec;
    return fs::exists(files_->folder(), ec) && !fs::is_empty(files_->folder(), ec);
  }
  // Nothing of the stored CRM session was lost.
  void expect_kept(std::string_view why) {
    SCOPED_TRACE(why);
    EXPECT_EQ(read_token_file(env_.file(kDeviceTokenFile)), "local-session");
    EXPECT_EQ(keyring_secrets(), std::vector<std::string>{"crm-old"});
    EXPECT_FALSE(fs::exists(env_.file(kCrmRefreshTokenFile))) << "never moved to a plain file";
    auto s = env_.state->lock();
    EXPECT_FALSE(s->device_token);
    EXPECT_FALSE(s->crm_refresh_token);
    EXPECT_EQ(s->remembered.last_identity, "42:7");
    EXPECT_EQ(s->remembered.chatdb_cursor, 9);
  }

  support::SignedInApp env_;
  std::shared_ptr<platform::MemoryCredentialStore> keyring_;
  std::shared_ptr<platform::FileCredentialStore> files_;
};

// With local encryption on, a run that reaches only the owner-only file store (no bus, a stale bus
// address, no Secret Service registered) cannot tell whether the keyring holds the token: it starts
// signed out and deletes nothing, and the next run that reaches the keyring restores the session.
TEST_F(SessionSecrets, ARunThatReachesNoKeyringStartsSignedOutAndKeepsEverything) {
  crm_session_in_the_keyring();
  crm_answers();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "as an earlier build left the folder" : "after a run of this build");
    new_run(files_);
    restore();
    expect_kept("no keyring reached");
    EXPECT_TRUE(env_.fake.requests().empty());

    new_run(keyring_);
    restore();
    EXPECT_EQ(session_kind(), "crm");
    EXPECT_EQ(env_.state->lock()->crm_refresh_token, "crm-old");
  }
}

// A sign-in while the stored CRM session cannot be read ends that session for good: the next run that
// reads the store is the new session, and the old entry is deleted.
enum class Unread { keyring_locked, file_store_entry_a_folder };
class SignInWhileUnread : public SessionSecrets, public ::testing::WithParamInterface<Unread> {};

TEST_P(SignInWhileUnread, IsTheNextSession) {
  std::shared_ptr<platform::CredentialStore> store = keyring_;
  crm_session_in_the_keyring();
  crm_answers();
  if (GetParam() == Unread::keyring_locked) {
    keyring_->refuse(Op::get, "The keyring is locked");
    keyring_->refuse(Op::remove, "The keyring is locked");
  } else {
    ASSERT_TRUE(keyring_->remove(kCrmEntry));
    fs::create_directories(files_->entry_path(kCrmEntry));
    store = files_;
  }
  new_run(store);
  restore();
  EXPECT_FALSE(session_kind());
  EXPECT_EQ(read_token_file(env_.file(kDeviceTokenFile)), "local-session");

  ASSERT_TRUE(start_app_session(env_.app, "a1", "app-r", "me@example.com"));
  env_.app.pool().drain();
  EXPECT_EQ(session_kind(), "app");

  if (GetParam() == Unread::keyring_locked) {
    keyring_->accept(Op::get);
    keyring_->accept(Op::remove);
  } else {
    fs::remove(files_->entry_path(kCrmEntry));
    ASSERT_TRUE(files_->set(kCrmEntry, "crm-old"));
  }
  for (int run = 0; run < 2; ++run) {
    new_run(store);
    restore();
    EXPECT_EQ(session_kind(), "app") << "run " << run;
    EXPECT_FALSE(env_.state->lock()->crm_refresh_token);
    EXPECT_EQ(store->get(kCrmEntry).value(), std::nullopt) << "the old entry is deleted";
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, SignInWhileUnread,
                         ::testing::Values(Unread::keyring_locked, Unread::file_store_entry_a_folder));

// A sign-out while the keyring cannot be read, or does not answer, ends the session for good: the log
// says the entry is still there, no later run reads it back, and it is deleted once the keyring answers.
TEST_F(SessionSecrets, ASignOutWhileTheKeyringCannotBeReadEndsTheSessionForGood) {
  crm_session_in_the_keyring();
  crm_answers();
  new_run(keyring_);
  restore();
  ASSERT_EQ(session_kind(), "crm");

  keyring_->refuse(Op::get, "The keyring is locked");
  keyring_->refuse(Op::remove, "The keyring is locked");
  {
    support::LogCapture log;
    ASSERT_TRUE(sign_out(env_.app));
    wait_for_secrets_work();
    const auto lines = log.lines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(),
                  "WARN shell secrets: crm-refresh-token of a session that ended is still in the keyring "
                  "(The keyring is locked); it is deleted once that store answers"),
        lines.end());
  }
  EXPECT_FALSE(fs::exists(env_.file(kDeviceTokenFile)));

  new_run(keyring_);
  restore();
  EXPECT_FALSE(session_kind());
  EXPECT_EQ(keyring_secrets(), std::vector<std::string>{"crm-old"});

  keyring_->accept(Op::get);
  keyring_->accept(Op::remove);
  new_run(keyring_);
  restore();
  EXPECT_FALSE(session_kind());
  EXPECT_FALSE(env_.state->lock()->crm_refresh_token) << "not read back into memory";
  EXPECT_TRUE(keyring_->entries().empty());

  ASSERT_TRUE(start_app_session(env_.app, "a1", "app-r", "me@example.com"));
  new_run(keyring_);
  restore();
  EXPECT_EQ(session_kind(), "app") << "the next sign-in is not the old account";
}

// Switching local encryption on needs the keyring to hold the token; the owner-only file store that
// stands in for one that did not answer is no place for it. A switch off that cannot take the token
// back says so.
TEST_F(SessionSecrets, TheEncryptionSwitchNeedsTheKeyringToAnswer) {
  shell::CommandTable table;
  features::register_all_commands(table);
  const auto switch_to = [&](bool on) {
    auto answer =
        support::invoke(table, env_.app, "update_settings",
                        shell::Payload{fmt::format(R"({{"settings":{{"encryptLocalData":{}}}}})", on)});
    settle();
    return answer;
  };
  shell::set_local_encryption(false);
  shell::set_local_encryption_hook(apply_local_encryption);
  shell::set_local_encryption_refusal(local_encryption_refusal);
  ASSERT_TRUE(write_crm_refresh_token(env_.folder, "crm-t"));
  new_run(files_);
  auto on = switch_to(true);
  ASSERT_FALSE(on.ok);
  EXPECT_EQ(on.json,
            "\"Local encryption stays off: no keyring answered, and the session's token is not moved into a "
            "plain file.\"");
  EXPECT_FALSE(shell::local_encryption());
  EXPECT_FALSE(env_.state->lock()->settings.encrypt_local_data);
  EXPECT_EQ(read_token_file(env_.file(kCrmRefreshTokenFile)), "crm-t");
  EXPECT_FALSE(files_hold_entries());

  new_run(keyring_);
  auto turned_on = switch_to(true);
  ASSERT_TRUE(turned_on.ok) << turned_on.json;
  EXPECT_TRUE(shell::local_encryption());
  EXPECT_TRUE(env_.state->lock()->settings.encrypt_local_data);
  EXPECT_EQ(keyring_secrets(), std::vector<std::string>{"crm-t"});
  EXPECT_FALSE(fs::exists(env_.file(kCrmRefreshTokenFile)));

  for (const bool reached : {false, true}) {
    SCOPED_TRACE(reached ? "keyring locked" : "no keyring reached");
    new_run(files_);
    if (reached) {
      new_run(keyring_);
      keyring_->refuse(Op::get, "The keyring is locked");
    }
    auto off = switch_to(false);
    if (!reached) {
      ASSERT_FALSE(off.ok);
      EXPECT_EQ(off.json,
                "\"Local encryption stays on: the keyring that holds the session's token did not answer.\"");
    }
    EXPECT_TRUE(shell::local_encryption());
    EXPECT_TRUE(env_.state->lock()->settings.encrypt_local_data);
    EXPECT_EQ(keyring_secrets(), std::vector<std::string>{"crm-t"});
  }
}

// A switch into the keyring records the keyring before the token moves there, and removes the file once
// the keyring took it. A start that finds the record naming a keyring without the entry while the file
// holds the token takes the file only when no program holds the folder's lock: one that holds it may be
// that switch under way, whose file goes once its keyring write is answered.
TEST_F(SessionSecrets, ASwitchUnderWayInAnotherProgramIsNotTakenForOneCutShort) {
  shell::set_local_encryption(false);
  shell::set_local_encryption_hook(apply_local_encryption);
  crm_answers();
  ASSERT_TRUE(write_token_file(env_.folder, env_.file(kDeviceTokenFile), "local-session"));
  ASSERT_TRUE(write_crm_refresh_token(env_.folder, "crm-t"));
  new_run(keyring_);
  ASSERT_TRUE(shell::switch_local_encryption(env_.folder, true));
  settle();
  ASSERT_EQ(keyring_secrets(), std::vector<std::string>{"crm-t"});
  // The other program's switch as it stands before its keyring write is answered.
  for (const auto& [name, secret] : keyring_->entries()) ASSERT_TRUE(keyring_->erase(name));
  ASSERT_TRUE(write_token_file(env_.folder, env_.file(kCrmRefreshTokenFile), "crm-t"));
  const std::string record = vantrel::testing::read_text(env_.file(kSessionSecretsFile));
  {
    const fs::path lock_file = env_.file(kAppRenewalLockFile);
    platform::UniqueFd other(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(other);
    ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
    support::LogCapture log;
    new_run(keyring_);
    restore();
    EXPECT_EQ(session_kind(), std::nullopt);
    EXPECT_EQ(vantrel::testing::read_text(env_.file(kSessionSecretsFile)), record)
        << "the record of a switch under way was changed";
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("was cut short"), std::string::npos) << line;
  }
  new_run(keyring_);
  restore();
  EXPECT_EQ(session_kind(), "crm") << "a switch cut short is taken up once no program holds the lock";
  EXPECT_EQ(env_.state->lock()->crm_refresh_token, "crm-t");
}

// The windows' thread never waits on the keyring: a sign-out ends the session in memory and in the
// data folder at once, and the keyring is cleared after, on a thread of its own.
TEST_F(SessionSecrets, ASignOutDoesNotWaitOnTheKeyring) {
  auto held = std::make_shared<HeldKeyring>();
  crm_session_in_the_keyring();
  ASSERT_TRUE(held->entries.set(kCrmEntry, "crm-old"));
  crm_answers();
  new_run(held);
  restore();
  ASSERT_EQ(session_kind(), "crm");

  held->hold();
  auto signed_out = std::async(std::launch::async, [&] { return sign_out(env_.app); });
  const bool answered = signed_out.wait_for(60s) == std::future_status::ready;
  if (!answered) held->release();
  ASSERT_TRUE(answered) << "the sign-out waited on the keyring";
  EXPECT_TRUE(signed_out.get());
  EXPECT_FALSE(session_kind());
  EXPECT_FALSE(fs::exists(env_.file(kDeviceTokenFile)));
  EXPECT_EQ(env_.state->lock()->remembered.last_identity, "");

  ASSERT_TRUE(held->wait_for_a_held_call());
  held->release();
  wait_for_secrets_work();
  EXPECT_TRUE(held->entries.entries().empty());
  for (const auto& caller : held->callers()) EXPECT_NE(caller, std::this_thread::get_id());
}

// A restore that waited on the keyring while the user signed in drops what it read.
TEST_F(SessionSecrets, ARestoreOvertakenByASignInDropsWhatItRead) {
  auto held = std::make_shared<HeldKeyring>();
  crm_session_in_the_keyring();
  ASSERT_TRUE(held->entries.set(kCrmEntry, "crm-old"));
  crm_answers();
  new_run(held);
  held->hold();
  std::thread restoring([&] { restore_session(env_.app); });
  ASSERT_TRUE(held->wait_for_a_held_call());
  ASSERT_TRUE(start_app_session(env_.app, "a1", "app-r", "me@example.com"));
  held->release();
  restoring.join();
  env_.app.pool().drain();
  wait_for_secrets_work();
  EXPECT_EQ(session_kind(), "app");
  EXPECT_FALSE(env_.state->lock()->crm_user);

  new_run(held);
  restore();
  EXPECT_EQ(session_kind(), "app");
}

// A start reads the folder's session, then its tokens while the keyring keeps it waiting (the deletion of an
// ended session's entry holds the store's thread); meanwhile another program signs in as another account
// (its record, then its tokens). The start never holds the new session as the account it read first: it
// shows the account the folder holds, and never records the first account as the new session's.
TEST_F(SessionSecrets, ARestoreOvertakenByAnotherProgramsSignInHoldsTheNewSessionsAccount) {
  app_session_recorded(R"({"session":"s1","account":{"email":"u@x.io","identity":"app:5:6"},)"
                       R"("ended":[{"entry":"crm-refresh-token","in":"keyring","session":"s0"}]})");
  auto held = std::make_shared<HeldKeyring>();
  new_run(held);
  held->hold();
  std::thread restoring([&] { restore_session(env_.app); });
  ASSERT_TRUE(held->wait_for_a_held_call());
  // The start has read the record, and waits for the keyring before it reads the tokens.
  ASSERT_TRUE(support::wait_until([&] { return env_.state->lock()->stored_session == "s1"; }));
  auto signed_in = end_stored_session(env_.folder, "v@x.io", shell::SessionAccount{.email = "u@x.io"});
  ASSERT_TRUE(signed_in);
  ASSERT_TRUE(write_token_file(env_.folder, env_.file(kAppRefreshTokenFile), "app-v"));
  ASSERT_TRUE(write_token_file(env_.folder, env_.file(kDeviceTokenFile), "local-session"));
  env_.fake.on("GET", "/v1/me").reply(200, R"({"data":{"workspace_id":5,"member_id":7}})");
  held->release();
  restoring.join();
  settle();

  {
    auto s = env_.state->lock();
    EXPECT_EQ(s->stored_session, signed_in->session);
    EXPECT_EQ(s->remembered.email, "v@x.io") << "the new session is held as the account read before it";
  }
  auto recorded = read_folder_session(env_.folder);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->session, signed_in->session);
  EXPECT_EQ(recorded->account.value_or(shell::SessionAccount{}).email, "v@x.io")
      << "the first account was recorded as the new session's";
}

// A sign-out removes its session's token files in the record's turn, after the record is replaced (by a
// rename): no other program is given the turn, to change the record, before those files are gone.
TEST_F(SessionSecrets, NoOtherProgramChangesTheRecordBetweenASignOutsRecordAndItsFiles) {
  app_session_recorded(R"({"session":"s1","account":{"email":"u@x.io"},"ended":[]})");
  bool taken = false;
  auto ended = end_stored_session(env_.folder, std::nullopt, {}, std::string("s1"), [&] {
    // Another program's open file, as a sign-in's change of the record takes its turn.
    taken = static_cast<bool>(platform::take_write_turn(env_.file(kSessionSecretsFile), 0ms));
  });
  ASSERT_TRUE(ended);
  EXPECT_FALSE(taken) << "another program was given the record's turn before the sign-out's files were removed";
  EXPECT_TRUE(platform::take_write_turn(env_.file(kSessionSecretsFile), 0ms)) << "the turn is free after the change";
}

// An empty secret, or one holding a NUL, is no token: the entry could not be read.
TEST_F(SessionSecrets, AnEmptyOrNulHoldingSecretIsAnUnreadableEntry) {
  for (const std::string& secret : {std::string(), std::string("crm\0old", 7)}) {
    SCOPED_TRACE(secret.empty() ? "empty" : "holding a NUL");
    crm_session_in_the_keyring();
    crm_answers();
    // As another program may have left it: the store hands it out as it is.
    auto planted = std::make_shared<HeldKeyring>();
    planted->planted = secret;
    new_run(planted);
    restore();
    EXPECT_FALSE(session_kind());
    EXPECT_EQ(read_token_file(env_.file(kDeviceTokenFile)), "local-session");
    EXPECT_TRUE(env_.fake.requests().empty()) << "no bearer is sent";
  }
}

// A renewal whose token file the disk does not take, against a platform that retires the token it
// renews: the renewed token is written again while the run lasts and the program's end waits for it;
// once the disk takes it, the next run is signed in with it.
TEST_F(SessionSecrets, ARenewedTokenAFullDiskDoesNotTakeIsWrittenOnceItDoes) {
  struct Case {
    const char* name;
    std::string_view file;
    Exchange renewal;
    const char* tokens;  // the prefix of the session's refresh tokens
  };
  const Case cases[] = {
      {"app-service session", kAppRefreshTokenFile, Exchange::app_renewal, "r"},
      {"CRM session", kCrmRefreshTokenFile, Exchange::crm_renewal, "c"},
  };
  shell::set_local_encryption(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool crm = c.renewal == Exchange::crm_renewal;
    crm_answers();
    support::RotatingSessions platform(env_.fake, Reads::left_to_the_test);
    const auto current = [&] { return crm ? platform.crm_token() : platform.app_token(); };
    const auto token = [&](int n) { return fmt::format("{}{}", c.tokens, n); };
    fs::remove(env_.file(kSessionSecretsFile));
    ASSERT_TRUE(write_token_file(env_.folder, env_.file(kDeviceTokenFile), "local-session"));
    ASSERT_TRUE(write_token_file(env_.folder, env_.file(c.file), token(0)));
    new_run(keyring_);
    restore();
    ASSERT_EQ(session_kind(), crm ? "crm" : "app");
    ASSERT_EQ(current(), token(1));
    {
      auto s = env_.state->lock();
      s->crm_access_token.reset();
      s->app_token_expiry = 0;
    }
    {
      support::FullDisk disk;
      ASSERT_TRUE(disk.active());
      if (crm) {
        EXPECT_EQ(crm_access_token(env_.app), "crm-access-2");
      } else {
        EXPECT_EQ(app_access_token(env_.app), "a2");
      }
      EXPECT_EQ(current(), token(2));
      EXPECT_TRUE(shell::saves_in_flight()) << "the program's end waits for the renewed token";
      disk.free();
      EXPECT_TRUE(support::wait_until([] { return !shell::saves_in_flight(); }));
    }
    EXPECT_EQ(read_token_file(env_.file(c.file)), token(2));
    new_run(keyring_);
    restore();
    EXPECT_EQ(session_kind(), crm ? "crm" : "app");
    EXPECT_EQ(platform.refused(c.renewal), 0);
    EXPECT_EQ(current(), token(3)) << "the next run renewed with the newest token";
    ASSERT_TRUE(sign_out(env_.app));
    settle();
  }
}

// Two moments of a renewal beside another program on the folder, against a platform that rotates its
// tokens: a renewal that only waits for the other's hold of the folder's lock has sent nothing, so a
// close made meanwhile has no save to wait for; and a renewed token the full disk does not take is given
// up once the other program has signed in on the folder, full disk or not: it is of a session that is
// over there, and no try to save it holds the lock or the program's end any longer.
TEST_F(SessionSecrets, ARenewalBesideAnotherProgramKeepsNoEndWaitingForNothing) {
  shell::set_local_encryption(false);
  crm_answers();
  support::RotatingSessions platform(env_.fake, Reads::left_to_the_test);
  ASSERT_TRUE(write_token_file(env_.folder, env_.file(kDeviceTokenFile), "local-session"));
  ASSERT_TRUE(write_token_file(env_.folder, env_.file(kCrmRefreshTokenFile), platform.crm_token()));
  new_run(keyring_);
  restore();
  ASSERT_EQ(session_kind(), "crm");
  env_.state->lock()->crm_access_token.reset();
  {
    // Another program holds the lock: an open file of the test's own, locked.
    platform::UniqueFd other(
        ::open(env_.file(kCrmRenewalLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, platform::kOwnerOnlyFile));
    ASSERT_TRUE(other);
    ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
    support::LogCapture log;
    auto renewal = std::async(std::launch::async, [this] { return crm_access_token(env_.app); });
    ASSERT_TRUE(support::wait_until([&] {
      for (const auto& line : log.lines())
        if (line.find("waiting for another program's") != std::string::npos) return true;
      return false;
    }));
    EXPECT_FALSE(shell::saves_in_flight()) << "a close would wait for a renewal that sent nothing";
    other.reset();
    EXPECT_EQ(renewal.get(), "crm-access-2");
  }
  ASSERT_TRUE(sign_out(env_.app));
  settle();

  ASSERT_TRUE(write_token_file(env_.folder, env_.file(kDeviceTokenFile), "local-session"));
  ASSERT_TRUE(write_token_file(env_.folder, env_.file(kAppRefreshTokenFile), platform.app_token()));
  fs::remove(env_.file(kSessionSecretsFile));
  new_run(keyring_);
  restore();
  ASSERT_EQ(session_kind(), "app");
  const std::string saved = platform.app_token();
  env_.state->lock()->app_token_expiry = 0;
  support::FullDisk disk;
  ASSERT_TRUE(disk.active());
  ASSERT_TRUE(app_access_token(env_.app));
  ASSERT_TRUE(shell::saves_in_flight());
  // Another program signs in on the folder: a process of its own, whose disk takes its record.
  const std::string record = R"({"session":"another","ended":[]})";
  const fs::path written = env_.file(kSessionSecretsFile).string() + ".other";
  const pid_t other = ::fork();
  if (other == 0) {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const int file = ::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const bool done = file >= 0 && ::write(file, record.data(), record.size()) == ssize_t(record.size()) &&
                      ::close(file) == 0 && ::rename(written.c_str(), env_.file(kSessionSecretsFile).c_str()) == 0;
    ::_exit(done ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(support::wait_until([] { return !shell::saves_in_flight(); }))
      << "the token of a session the folder no longer holds is still being saved";
  disk.free();
  EXPECT_EQ(read_token_file(env_.file(kAppRefreshTokenFile)), saved);
}

// A restart's wait begins while a renewal holds the folder's lock and has not begun its save, and a
// sign-in's save under way waits for that lock. The renewal is held back until the exec; the sign-in,
// which has not begun its exchange of the folder's tokens, gives up its wait, so the restart's wait
// ends with it rather than at its bound, and the renewal goes on once the restart is given up.
TEST(SessionLockAndRestart, ASaveWaitingForAHoldHeldBackKeepsNoRestartWaiting) {
  platform::testing::ScratchFolder folder;
  std::atomic<bool> renewal_holds{false};
  std::atomic<bool> restart_waits{false};
  std::atomic<bool> renewal_saved{false};
  std::thread renewal([&] {
    auto lock = lock_session_tokens(folder.path());
    ASSERT_TRUE(lock);
    renewal_holds = true;
    support::wait_until([&] { return restart_waits.load(); });
    const shell::SaveInFlight saving;
    renewal_saved = true;
  });
  ASSERT_TRUE(support::wait_until([&] { return renewal_holds.load(); }));
  std::atomic<bool> sign_in_saves{false};
  std::promise<bool> sign_in_locked;
  auto sign_in_outcome = sign_in_locked.get_future();
  std::thread sign_in([&] {
    const shell::SaveInFlight saving;
    sign_in_saves = true;
    sign_in_locked.set_value(lock_session_tokens(folder.path()).has_value());
  });
  ASSERT_TRUE(support::wait_until([&] { return sign_in_saves.load(); }));

  std::optional<shell::SavesHeldBack> restarting(std::in_place);
  restart_waits = true;
  EXPECT_TRUE(shell::wait_for_saves(4 * shell::kSaveWaitBound))
      << "the restart waits for a save that waits for a renewal held back";
  EXPECT_FALSE(sign_in_outcome.get());
  EXPECT_FALSE(renewal_saved) << "a renewal began its save after the restart's wait";
  restarting.reset();
  EXPECT_TRUE(support::wait_until([&] { return renewal_saved.load(); }));
  renewal.join();
  sign_in.join();
}

// A record that keeps the CRM refresh token of another session than its own holds none of this one: the
// session is ended, and the log says why.
TEST_F(SessionSecrets, ASessionEndedForARecordOfAnotherSessionSaysWhy) {
  crm_answers();
  ASSERT_TRUE(write_token_file(env_.folder, env_.file(kDeviceTokenFile), "local-session"));
  ASSERT_TRUE(write_crm_refresh_token(env_.folder, "crm-other"));
  ASSERT_TRUE(write_token_file(
      env_.folder, env_.file(kSessionSecretsFile),
      R"({"session":"a1","crmRefreshToken":{"in":"refresh-token","session":"b2"},"ended":[]})"));
  support::LogCapture log;
  new_run(keyring_);
  restore();
  EXPECT_FALSE(session_kind());
  EXPECT_FALSE(env_.state->lock()->crm_refresh_token);
  const auto lines = log.lines();
  for (const std::string expected :
       {"WARN shell secrets: session-secrets.json keeps the CRM refresh token of another session than its "
        "own, so this session has none",
        "WARN shell the stored session is ended: device-token names a session, but neither a CRM refresh "
        "token nor app-refresh-token of it is kept"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
}

// Who the session is lives in the folder's session record. A folder whose record an earlier build wrote
// names no account: the start reads it from state.json as that build left it and records it beside the
// session, once; a later start reads the record, whatever an earlier build writes in state.json since.
// A sign-in records its address with the new session, and a sign-out keeps only the address.
TEST_F(SessionSecrets, WhoTheSessionIsIsReadFromTheRecordAndFromStateJsonOnlyOnce) {
  app_session_recorded(R"({"session":"s1","ended":[]})");
  const auto start_reading_state_json = [&](const std::string& text) {
    std::ofstream(env_.file("state.json"), std::ios::trunc) << text;
    new_run(keyring_);
    shell::take_account(env_.state->lock()->remembered,
                        shell::account_of(shell::load_state_file(env_.folder).value()));
    restore();
  };
  const auto recorded = [&] {
    return read_folder_session(env_.folder).value().account.value_or(shell::SessionAccount{});
  };

  start_reading_state_json(R"({"email":"ann@x.test","lastIdentity":"app:5:6","chatdbCursor":4})");
  EXPECT_EQ(recorded(), (shell::SessionAccount{"ann@x.test", "app:5:6", 4, {}}));
  start_reading_state_json(R"({"email":"old@x.test","lastIdentity":"app:1:1"})");
  EXPECT_EQ(env_.state->lock()->remembered.email, "ann@x.test");
  EXPECT_EQ(env_.state->lock()->remembered.last_identity, "app:5:6");
  EXPECT_EQ(read_folder_session(env_.folder).value().session, "s1");

  auto signed_in = end_stored_session(env_.folder, "bo@x.test", {});
  ASSERT_TRUE(signed_in);
  EXPECT_EQ(signed_in->account, (shell::SessionAccount{"bo@x.test", "app:5:6", 4, {}}));
  EXPECT_EQ(recorded(), *signed_in->account);
  auto signed_out = end_stored_session(env_.folder);
  ASSERT_TRUE(signed_out);
  EXPECT_EQ(recorded(), shell::SessionAccount{.email = "bo@x.test"});
  EXPECT_NE(signed_out->session, signed_in->session);
}

// A window signed in as one account, beside a runner of an earlier build that signs in as another while
// the page saves its zoom: that build writes the new session's record without an account, and the address
// to state.json only after it. The window takes the session up from the record before its save. No
// account without its address is ever recorded: the window shows the address once state.json names it,
// at its next save, and every later start shows it too.
TEST_F(SessionSecrets, AnEarlierBuildsSignInBesideAWindowIsNeverRecordedWithoutItsAddress) {
  app_session_recorded(R"({"session":"s1","account":{"email":"u@x.io","identity":"app:5:6"},"ended":[]})");
  std::ofstream(env_.file("state.json")) << R"({"uiZoom":1.0})";
  restore();
  ASSERT_EQ(env_.state->lock()->remembered.email, "u@x.io");

  // The earlier build's sign-in as another account: its record first, with its token.
  ASSERT_TRUE(write_token_file(env_.folder, env_.file(kSessionSecretsFile), R"({"session":"s2","ended":[]})"));
  ASSERT_TRUE(write_token_file(env_.folder, env_.file(kAppRefreshTokenFile), "app-new"));
  const auto recorded_address = [&]() -> std::optional<std::string> {
    auto account = read_folder_session(env_.folder).value().account;
    if (!account) return std::nullopt;
    return account->email;
  };
  // A save of the window's zoom catches up with the folder first, and the session's account is read.
  take_up_the_folders_session(env_.app);
  settle();
  EXPECT_NE(recorded_address(), "") << "an account without its address was recorded";
  // Then state.json names the address, and the window saves its zoom again.
  std::ofstream(env_.file("state.json"), std::ios::trunc) << R"({"email":"v@x.io","uiZoom":1.0})";
  take_up_the_folders_session(env_.app);
  settle();
  EXPECT_EQ(env_.state->lock()->remembered.email, "v@x.io");
  EXPECT_TRUE(env_.state->lock()->device_token);

  new_run(keyring_);
  shell::take_account(env_.state->lock()->remembered,
                      shell::account_of(shell::load_state_file(env_.folder).value()));
  restore();
  EXPECT_EQ(env_.state->lock()->remembered.email, "v@x.io");
  EXPECT_EQ(recorded_address(), "v@x.io");
}

// A program signed in as one account takes up the sign-in as another that a program it was not told
// of made on its folder. From the take-up on, what it shows and every state it sends its pages is the new
// account signed in, while the session's tokens are read: never signed out between the two sessions.
TEST_F(SessionSecrets, ATakeUpOfAnotherProgramsSignInNeverShowsSignedOutBetween) {
  app_session_recorded(R"({"session":"s1","account":{"email":"u@x.io","identity":"app:5:6"},"ended":[]})");
  restore();
  ASSERT_TRUE(env_.state->lock()->device_token);
  const size_t sent = env_.events().size();
  ASSERT_TRUE(write_token_file(env_.folder, env_.file(kSessionSecretsFile),
                               R"({"session":"s2","account":{"email":"v@x.io"},"ended":[]})"));
  take_up_session_begun_elsewhere(env_.app);
  const shell::StateSnapshot shown = shell::state_snapshot(env_.state->lock());
  settle();
  EXPECT_TRUE(shown.signed_in) << shown.email;
  EXPECT_EQ(shown.email, "v@x.io");
  const auto events = env_.events();
  for (size_t i = sent; i < events.size(); ++i) {
    if (events[i].first == "tw:state") {
      EXPECT_EQ(events[i].second.value("signedIn", false) ? events[i].second.value("email", "") : "signed out",
                "v@x.io")
          << events[i].second.dump();
    }
  }
}

// The same against GNOME Keyring on a session bus of the test's own, as the program opens it.
class KeyringSecrets : public SessionSecrets {
 protected:
  void SetUp() override {
    SessionSecrets::SetUp();
    bus_ = support::use_unlocked_keyring(on_bus_);
  }

  // A CRM session in the keyring; the first run restores it and records where its token is.
  void restored_crm_session() {
    crm_answers();
    ASSERT_TRUE(write_token_file(env_.folder, env_.file(kDeviceTokenFile), "local-session"));
    fs::remove(env_.file(kSessionSecretsFile));
    fs::remove(env_.file(kSecretsRecordedFile));
    ASSERT_TRUE(keyring().set(kCrmEntry, "crm-old"));
    {
      auto s = env_.state->lock();
      s->remembered.last_identity = "42:7";
      s->remembered.chatdb_cursor = 9;
    }
    new_run(nullptr);
    restore();
    ASSERT_EQ(session_kind(), "crm");
  }
  // What the keyring holds of the program's, read with it unlocked, whatever the entry's name.
  // The name in the keyring of the session's CRM entry, as the folder's record gives it.
  std::string recorded_crm_entry() {
    auto record = json::parse(vantrel::testing::read_text(env_.file(kSessionSecretsFile)));
    if (!record || !record->contains("crmRefreshToken")) return "<none recorded>";
    return (*record)["crmRefreshToken"].value("entry", std::string(kCrmEntry));
  }
  std::optional<std::string> held_entry() {
    EXPECT_TRUE(bus_->unlock());
    std::vector<std::string> secrets;
    if (!bus_->secrets_of({{"service", kService}}, secrets)) return "<unreadable>";
    if (secrets.size() > 1) return "<several>";
    if (secrets.empty()) return std::nullopt;
    return secrets.front();
  }
  // A run that reached no keyring or could not read it: signed out, and nothing of the session lost.
  void expect_kept_run(std::string_view why) {
    SCOPED_TRACE(why);
    new_run(nullptr);
    restore();
    EXPECT_FALSE(session_kind());
    EXPECT_EQ(read_token_file(env_.file(kDeviceTokenFile)), "local-session");
    EXPECT_FALSE(fs::exists(env_.file(kCrmRefreshTokenFile)));
    auto s = env_.state->lock();
    EXPECT_EQ(s->remembered.last_identity, "42:7");
    EXPECT_EQ(s->remembered.chatdb_cursor, 9);
  }
  void expect_restored(std::string_view why) {
    SCOPED_TRACE(why);
    new_run(nullptr);
    restore();
    EXPECT_EQ(session_kind(), "crm");
    EXPECT_EQ(env_.state->lock()->crm_refresh_token, "crm-old");
  }
  platform::SecretServiceStore& keyring() {
    static platform::SecretServiceStore store(kService);
    return store;
  }
  // A CRM session as an earlier build left it, before the data folder recorded where its token is:
  // the marker and the identity of state.json, the token wherever the test puts it.
  void earlier_build_session() {
    crm_answers();
    ASSERT_TRUE(write_token_file(env_.folder, env_.file(kDeviceTokenFile), "local-session"));
    auto s = env_.state->lock();
    s->remembered.last_identity = "42:7";
    s->remembered.chatdb_cursor = 9;
  }
  // The entry an earlier build wrote to the keyring: the service and the entry's name, nothing more.
  ::testing::AssertionResult earlier_build_entry(std::string_view secret) {
    return bus_->store_item(
        {{"xdg:schema", "vantrel.Credential"}, {"service", kService}, {"entry", std::string(kCrmEntry)}},
        secret);
  }

  std::unique_ptr<support::KeyringBus> bus_;
  std::unique_ptr<support::ScopedEnv> on_bus_;
};

// The keyring daemon killed and started again by the bus (its keyring locked), no session bus, and a
// bus address whose socket is gone: each run starts signed out and deletes nothing, and the next run
// with the keyring is signed in.
TEST_F(KeyringSecrets, ARunThatCannotReadTheKeyringKeepsTheSession) {
  restored_crm_session();

  ASSERT_TRUE(bus_->kill_daemon());
  expect_kept_run("the daemon started again, locked");
  EXPECT_EQ(held_entry(), "crm-old");
  expect_restored("unlocked again");

  {
    platform::testing::ScratchFolder empty;
    support::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    support::ScopedEnv no_runtime("XDG_RUNTIME_DIR", empty.path().string());
    expect_kept_run("no session bus");
  }
  expect_restored("the bus back");

  {
    support::KeyringBus gone(support::KeyringBus::Provider::none);
    ASSERT_TRUE(gone.running()) << gone.problem();
    ASSERT_TRUE(gone.stop());
    support::ScopedEnv stale("DBUS_SESSION_BUS_ADDRESS", gone.address());
    expect_kept_run("a bus address whose socket is gone");
  }
  expect_restored("the bus back");
  EXPECT_EQ(held_entry(), "crm-old");
}

// A sign-in while the keyring is locked is the session of the next run that reads it; a sign-out while
// it is locked, or while no Secret Service answers, ends the session for good, and the old entry is
// deleted by the next run that reaches the keyring.
TEST_F(KeyringSecrets, ASignInOrSignOutWhileTheKeyringCannotBeReadEndsTheOldSession) {
  restored_crm_session();
  ASSERT_TRUE(bus_->lock());
  expect_kept_run("locked");
  ASSERT_TRUE(start_app_session(env_.app, "a1", "app-r", "me@example.com"));
  ASSERT_TRUE(bus_->unlock());
  for (int run = 0; run < 2; ++run) {
    new_run(nullptr);
    restore();
    EXPECT_EQ(session_kind(), "app") << "run " << run;
  }
  EXPECT_EQ(held_entry(), std::nullopt);

  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "no Secret Service answers" : "locked");
    restored_crm_session();
    std::unique_ptr<support::KeyringBus> other;
    std::unique_ptr<support::SilentSecretService> service;
    std::unique_ptr<support::ScopedEnv> on_other;
    if (silent) {
      other = std::make_unique<support::KeyringBus>(support::KeyringBus::Provider::none);
      ASSERT_TRUE(other->running()) << other->problem();
      service = std::make_unique<support::SilentSecretService>(
          other->address(), support::SilentSecretService::Probe::unanswered);
      ASSERT_TRUE(service->registered());
      on_other = std::make_unique<support::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", other->address());
      new_run(nullptr);
    } else {
      ASSERT_TRUE(bus_->lock());
    }
    {
      support::LogCapture log;
      ASSERT_TRUE(sign_out(env_.app));
      wait_for_secrets_work();
      const auto lines = log.lines();
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with(
            "WARN shell secrets: crm-refresh-token of a session that ended is still in the keyring");
      }));
    }
    on_other.reset();
    service.reset();
    other.reset();
    new_run(nullptr);
    restore();
    EXPECT_FALSE(session_kind());
    EXPECT_FALSE(env_.state->lock()->crm_refresh_token);
    EXPECT_EQ(held_entry(), silent ? std::nullopt : std::optional<std::string>("crm-old"));
    new_run(nullptr);
    restore();
    EXPECT_EQ(held_entry(), std::nullopt);
    ASSERT_TRUE(start_app_session(env_.app, "a1", "app-r", "me@example.com"));
    new_run(nullptr);
    restore();
    EXPECT_EQ(session_kind(), "app") << "the next sign-in is not the old account";
  }
}

// With no Secret Service answering, local encryption stays off and the token stays in its file.
TEST_F(KeyringSecrets, EncryptionStaysOffWhileNoSecretServiceAnswers) {
  support::KeyringBus other(support::KeyringBus::Provider::none);
  ASSERT_TRUE(other.running()) << other.problem();
  support::SilentSecretService service(other.address(), support::SilentSecretService::Probe::unanswered);
  ASSERT_TRUE(service.registered());
  support::ScopedEnv on_other("DBUS_SESSION_BUS_ADDRESS", other.address());
  shell::set_local_encryption(false);
  shell::set_local_encryption_hook(apply_local_encryption);
  shell::set_local_encryption_refusal(local_encryption_refusal);
  ASSERT_TRUE(write_crm_refresh_token(env_.folder, "crm-t"));
  new_run(nullptr);
  restore();
  shell::CommandTable table;
  features::register_all_commands(table);
  auto on = support::invoke(table, env_.app, "update_settings",
                            shell::Payload{std::string(R"({"settings":{"encryptLocalData":true}})")});
  settle();
  EXPECT_FALSE(on.ok);
  EXPECT_FALSE(shell::local_encryption());
  EXPECT_EQ(read_token_file(env_.file(kCrmRefreshTokenFile)), "crm-t");
  EXPECT_FALSE(files_hold_entries());
}

// A renewal whose keep the keyring does not answer within its bound (a Secret Service that answers
// whether it is there, never the write), against a platform that retires the token it renews: the
// renewed token is kept where the next run finds it, and that run, the keyring answering again, is
// signed in with it and puts it back in the keyring.
TEST_F(KeyringSecrets, ARenewedTokenTheKeyringDoesNotTakeInTimeIsKeptForTheNextRun) {
  restored_crm_session();
  support::RotatingSessions platform(env_.fake, Reads::left_to_the_test);
  settle();
  ASSERT_TRUE(keyring().set(recorded_crm_entry(), "c0"));
  env_.state->lock()->crm_refresh_token = "c0";
  env_.state->lock()->crm_access_token.reset();
  {
    support::KeyringBus other(support::KeyringBus::Provider::none);
    ASSERT_TRUE(other.running()) << other.problem();
    support::SilentSecretService service(other.address(), support::SilentSecretService::Probe::answered);
    ASSERT_TRUE(service.registered());
    support::ScopedEnv on_other("DBUS_SESSION_BUS_ADDRESS", other.address());
    support::LogCapture log;
    EXPECT_EQ(crm_access_token(env_.app), "crm-access-1");
    settle();
    EXPECT_EQ(platform.crm_token(), "c1");
    const auto lines = log.lines();
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("could not keep") != std::string::npos;
    })) << fmt::format("{}", fmt::join(lines, "\n"));
  }
  new_run(nullptr);
  restore();
  EXPECT_EQ(session_kind(), "crm");
  EXPECT_EQ(platform.crm_token(), "c2") << "the next run renewed with the newest token";
  EXPECT_EQ(env_.state->lock()->crm_refresh_token, "c2");
  EXPECT_EQ(held_entry(), "c2") << "back in the keyring";
  settle();
  new_run(nullptr);
  restore();
  EXPECT_EQ(session_kind(), "crm");
  EXPECT_EQ(files_->get(recorded_crm_entry()).value(), std::nullopt) << "no copy left in the owner-only files";
}

// An empty secret that another program left in the keyring is no token.
TEST_F(KeyringSecrets, AnEmptySecretInTheKeyringIsNoToken) {
  ASSERT_TRUE(write_token_file(env_.folder, env_.file(kDeviceTokenFile), "local-session"));
  ASSERT_TRUE(bus_->store_item(
      {{"xdg:schema", "vantrel.Credential"}, {"service", kService}, {"entry", "crm-refresh-token"}}, ""));
  new_run(nullptr);
  restore();
  EXPECT_FALSE(session_kind());
  EXPECT_EQ(read_token_file(env_.file(kDeviceTokenFile)), "local-session");
  EXPECT_TRUE(env_.fake.requests().empty()) << "no bearer is sent";
}

// An earlier build that reached no keyring kept the token in the owner-only files: a run that reaches a
// keyring looks there too before it concludes anything. A locked keyring cannot tell.
TEST_F(KeyringSecrets, AnEarlierBuildsTokenInTheOwnerOnlyFilesIsFoundBesideAKeyring) {
  earlier_build_session();
  ASSERT_TRUE(files_->set(kCrmEntry, "crm-old"));
  ASSERT_TRUE(bus_->lock());
  expect_kept_run("the keyring locked");
  EXPECT_EQ(files_->get(kCrmEntry).value(), "crm-old");
  ASSERT_TRUE(bus_->unlock());
  for (const char* run : {"first run", "second run"}) expect_restored(run);
  EXPECT_EQ(read_token_file(env_.file(kDeviceTokenFile)), "local-session");
}

// With local encryption off an earlier build moved its token back out of the store it used once; until
// that move is made the token is there. A keyring that does not answer, or a bus that is gone, cannot
// tell: the session waits for the run that reaches the keyring, which moves the token to its file.
TEST_F(KeyringSecrets, AnEarlierBuildsPendingMoveWaitsForTheKeyring) {
  shell::set_local_encryption(false);
  earlier_build_session();
  ASSERT_TRUE(earlier_build_entry("crm-old"));
  {
    support::KeyringBus other(support::KeyringBus::Provider::none);
    ASSERT_TRUE(other.running()) << other.problem();
    support::SilentSecretService service(other.address(), support::SilentSecretService::Probe::unanswered);
    ASSERT_TRUE(service.registered());
    support::ScopedEnv on_other("DBUS_SESSION_BUS_ADDRESS", other.address());
    expect_kept_run("the keyring silent");
  }
  {
    support::KeyringBus gone(support::KeyringBus::Provider::none);
    ASSERT_TRUE(gone.running()) << gone.problem();
    ASSERT_TRUE(gone.stop());
    support::ScopedEnv stale("DBUS_SESSION_BUS_ADDRESS", gone.address());
    expect_kept_run("the bus gone");
  }
  for (const char* run : {"first run", "second run"}) expect_restored(run);
  EXPECT_EQ(read_token_file(env_.file(kCrmRefreshTokenFile)), "crm-old");
  EXPECT_EQ(held_entry(), std::nullopt) << "moved, not copied";
}

// Where no Secret Service is registered at all, the earlier build kept the token in the owner-only
// files, and the move back is made from there.
TEST_F(KeyringSecrets, AnEarlierBuildsPendingMoveOutOfTheOwnerOnlyFiles) {
  shell::set_local_encryption(false);
  earlier_build_session();
  ASSERT_TRUE(files_->set(kCrmEntry, "crm-old"));
  support::KeyringBus none(support::KeyringBus::Provider::none);
  ASSERT_TRUE(none.running()) << none.problem();
  support::ScopedEnv on_none("DBUS_SESSION_BUS_ADDRESS", none.address());
  for (const char* run : {"first run", "second run"}) expect_restored(run);
  EXPECT_EQ(read_token_file(env_.file(kCrmRefreshTokenFile)), "crm-old");
  EXPECT_EQ(files_->get(kCrmEntry).value(), std::nullopt);
}

// A sign-in made while the keyring was locked ended the CRM session whose token is still there; with
// the record of where the secrets are removed, the folder is still known as this program's, and the
// next run is the new session, not the old account.
TEST_F(KeyringSecrets, TheRecordRemovedAfterASignInWhileLockedIsStillTheNewSession) {
  restored_crm_session();
  ASSERT_TRUE(bus_->lock());
  ASSERT_TRUE(start_app_session(env_.app, "a1", "app-r", "me@example.com"));
  settle();
  ASSERT_TRUE(fs::remove(env_.file(kSessionSecretsFile)));
  ASSERT_TRUE(bus_->unlock());
  for (int run = 0; run < 2; ++run) {
    new_run(nullptr);
    restore();
    EXPECT_EQ(session_kind(), "app") << "run " << run;
    EXPECT_FALSE(env_.state->lock()->crm_refresh_token) << "run " << run;
  }
}

// A sign-out on a full disk removes the session's token files whatever else fails, and says what was
// and was not done; the next run is signed out.
TEST_F(KeyringSecrets, ASignOutOnAFullDiskRemovesTheTokenFiles) {
  shell::set_local_encryption(false);
  earlier_build_session();
  ASSERT_TRUE(write_crm_refresh_token(env_.folder, "crm-old"));
  new_run(nullptr);
  restore();
  ASSERT_EQ(session_kind(), "crm");

  Result<void> signed_out;
  {
    support::FullDisk full;
    ASSERT_TRUE(full.active());
    signed_out = sign_out(env_.app);
    settle();
  }
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().message,
            "The sign-out applies now and the session's token files are deleted, but state.json could not be "
            "saved (file too large), and the end of the session could not be written to session-secrets.json "
            "(file too large), so any credential entry it has stays until the next sign-in or sign-out.");
  EXPECT_FALSE(session_kind());
  for (auto name : {kCrmRefreshTokenFile, kDeviceTokenFile, kAppRefreshTokenFile})
    EXPECT_FALSE(fs::exists(env_.file(name))) << name;

  new_run(nullptr);
  restore();
  EXPECT_FALSE(session_kind());
  EXPECT_FALSE(env_.state->lock()->crm_refresh_token);
}

// The one move of an earlier build's token out of the keyring, made on a full disk: the file is not
// written, so the entry stays where it is and the log says so; the next run makes the move.
TEST_F(KeyringSecrets, TheMoveOutOfTheKeyringOnAFullDiskKeepsTheEntry) {
  shell::set_local_encryption(false);
  earlier_build_session();
  ASSERT_TRUE(earlier_build_entry("crm-old"));
  // What the run did is looked at once the disk has room again: a test's own output may be a file.
  std::optional<std::string> kind;
  std::vector<std::string> lines;
  {
    support::FullDisk full;
    ASSERT_TRUE(full.active());
    support::LogCapture log;
    new_run(nullptr);
    restore();
    kind = session_kind();
    lines = log.lines();
  }
  EXPECT_EQ(kind, "crm");
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("WARN shell secrets: crm-refresh-token stays in the keyring");
  }));
  EXPECT_EQ(held_entry(), "crm-old");
  for (const char* run : {"first run", "second run"}) expect_restored(run);
  EXPECT_EQ(read_token_file(env_.file(kCrmRefreshTokenFile)), "crm-old");
  EXPECT_EQ(held_entry(), std::nullopt);
}

}  // namespace
}  // namespace vantrel::api
