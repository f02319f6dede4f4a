#include "platform/credential_store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>

#include "platform/files.hpp"
#include "scratch_folder.hpp"
#include "support/keyring_bus.hpp"
#include "support/scoped_env.hpp"

namespace vantrel::platform {
namespace {

using testing::permissions_of;
using testing::ScratchFolder;
using vantrel::testing::KeyringBus;
using vantrel::testing::SilentSecretService;

constexpr const char* kService = "com.example.vantrel";

// What every store must do, run against each implementation.
void expect_round_trip(CredentialStore& store) {
  const auto absent = store.get("crm-refresh-token");
  ASSERT_TRUE(absent) << absent.error().message;
  EXPECT_FALSE(absent->has_value());

  ASSERT_TRUE(store.set("crm-refresh-token", "first"));
  ASSERT_TRUE(store.set("crm-refresh-token", "second\n with bytes \xc3\xa9"));
  ASSERT_TRUE(store.set("row-cache-key", "other"));
  const auto read = store.get("crm-refresh-token");
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, "second\n with bytes \xc3\xa9");

  ASSERT_TRUE(store.remove("crm-refresh-token"));
  const auto removed = store.get("crm-refresh-token");
  ASSERT_TRUE(removed);
  EXPECT_FALSE(removed->has_value());
  EXPECT_TRUE(store.remove("crm-refresh-token")) << "a missing entry counts as removed";

  const auto other = store.get("row-cache-key");
  ASSERT_TRUE(other && *other);
  EXPECT_EQ(**other, "other");
  ASSERT_TRUE(store.remove("row-cache-key"));
}

TEST(FileCredentialStore, RoundTrip) {
  ScratchFolder scratch;
  FileCredentialStore store(scratch.path(), kService);
  expect_round_trip(store);
}

TEST(FileCredentialStore, EntriesAreOwnerOnlyFilesInOwnerOnlyFolders) {
  ScratchFolder scratch;
  // A credentials folder left open by someone else is closed again.
  std::filesystem::create_directory(scratch / "credentials");
  std::filesystem::permissions(scratch / "credentials", std::filesystem::perms(0755));

  FileCredentialStore store(scratch.path(), kService);
  ASSERT_TRUE(store.set("crm-refresh-token", "secret"));
  EXPECT_EQ(store.folder(), scratch.path() / "credentials" / kService);
  EXPECT_EQ(store.entry_path("crm-refresh-token"), store.folder() / "crm-refresh-token");
  EXPECT_EQ(permissions_of(scratch / "credentials"), 0700u);
  EXPECT_EQ(permissions_of(store.folder()), 0700u);
  EXPECT_EQ(permissions_of(store.entry_path("crm-refresh-token")), 0600u);
}

TEST(FileCredentialStore, NoNameReachesOutsideItsFolder) {
  ScratchFolder scratch;
  FileCredentialStore store(scratch.path(), "../escape");
  const char* const names[] = {
      "..", ".", "../../outside", "/etc/passwd", ".hidden", "", R"(["https://app.example.com",12,34])"};
  for (const char* name : names) {
    ASSERT_TRUE(store.set(name, std::string("for ") + name)) << name;
    const auto path = store.entry_path(name);
    EXPECT_EQ(path.parent_path(), store.folder()) << name;
    EXPECT_NE(path.filename().string().front(), '.') << name;
  }
  EXPECT_EQ(store.folder().parent_path(), scratch.path() / "credentials");
  for (const char* name : names) {
    const auto read = store.get(name);
    ASSERT_TRUE(read && *read) << name;
    EXPECT_EQ(**read, std::string("for ") + name);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 1) << "only credentials/";
}

TEST(FileCredentialStore, LongNamesAreDistinctAndFitAFileName) {
  ScratchFolder scratch;
  FileCredentialStore store(scratch.path(), kService);
  const std::string base(400, '/');
  const std::string one = base + "1";
  const std::string two = base + "2";
  ASSERT_TRUE(store.set(one, "one"));
  ASSERT_TRUE(store.set(two, "two"));
  EXPECT_LE(store.entry_path(one).filename().string().size(), 128u);
  EXPECT_NE(store.entry_path(one), store.entry_path(two));
  EXPECT_EQ(**store.get(one), "one");
  EXPECT_EQ(**store.get(two), "two");
}

TEST(FileCredentialStore, ServicesDoNotShareEntries) {
  ScratchFolder scratch;
  FileCredentialStore app(scratch.path(), kService);
  FileCredentialStore phone(scratch.path(), std::string(kService) + ".native-phone.v1");
  ASSERT_TRUE(app.set("key", "app"));
  ASSERT_TRUE(phone.set("key", "phone"));
  EXPECT_EQ(**app.get("key"), "app");
  EXPECT_EQ(**phone.get("key"), "phone");
}

TEST(FileCredentialStore, AnUnreadableEntryIsAFailureNotAbsence) {
  ScratchFolder scratch;
  FileCredentialStore store(scratch.path(), kService);
  std::filesystem::create_directories(store.entry_path("crm-refresh-token"));
  const auto read = store.get("crm-refresh-token");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "Is a directory");
}

TEST(MemoryCredentialStore, RoundTrip) {
  MemoryCredentialStore store;
  expect_round_trip(store);
}

TEST(MemoryCredentialStore, RefusesWhatItIsToldToAndChangesNothing) {
  MemoryCredentialStore store;
  ASSERT_TRUE(store.set("crm-refresh-token", "kept"));
  store.refuse(MemoryCredentialStore::Operation::set, "Access denied.");
  store.refuse(MemoryCredentialStore::Operation::remove, "Locked.");

  const auto write = store.set("crm-refresh-token", "new");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().message, "Access denied.");
  const auto removal = store.remove("crm-refresh-token");
  ASSERT_FALSE(removal);
  EXPECT_EQ(removal.error().message, "Locked.");
  EXPECT_EQ(**store.get("crm-refresh-token"), "kept") << "reads still work";
  EXPECT_EQ(store.entries(), (std::map<std::string, std::string>{{"crm-refresh-token", "kept"}}));

  store.refuse(MemoryCredentialStore::Operation::get, "Unreadable.");
  const auto read = store.get("crm-refresh-token");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "Unreadable.");

  store.accept(MemoryCredentialStore::Operation::set);
  EXPECT_TRUE(store.set("crm-refresh-token", "new"));
  EXPECT_EQ(store.entries().at("crm-refresh-token"), "new");
}

// No bus, a bus address whose socket is gone, a bus with no Secret Service registered and none to start:
// the file store answers for what it holds, and the caller is told that the Secret Service was not
// reached, so that an entry it may hold is not taken for absent. The Secret Service store itself says
// so too. Nothing is launched.
TEST(CredentialStoreChoice, TellsTheCallerWhenTheSecretServiceWasNotReached) {
  if (std::string missing; !KeyringBus::available(&missing)) GTEST_SKIP() << missing;
  KeyringBus stopped;
  ASSERT_TRUE(stopped.running()) << stopped.problem();
  ASSERT_TRUE(stopped.unlock());
  ASSERT_TRUE(stopped.stop());
  KeyringBus empty(KeyringBus::Provider::none);
  ASSERT_TRUE(empty.running()) << empty.problem();

  struct Case {
    const char* what;
    std::optional<std::string> address;
    const char* probe_says;
  };
  const Case cases[] = {
      {"no bus", std::nullopt, "no session bus is running"},
      {"a bus address whose socket is gone", stopped.address(), "the session bus did not answer: "},
      {"no Secret Service on the bus", empty.address(), "no Secret Service answered on the session bus: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder scratch;
    vantrel::testing::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address);
    // No runtime folder with a bus in it either.
    vantrel::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", scratch.path().string());

    auto choice = open_credential_store(scratch.path(), kService);
    ASSERT_TRUE(choice.unreached.has_value());
    EXPECT_EQ(choice.unreached->fault, CredentialFault::unreachable) << choice.unreached->message;
    EXPECT_FALSE(choice.unreached->may_hold_entries);
    EXPECT_EQ(choice.unreached->message.rfind(c.probe_says, 0), 0u) << choice.unreached->message;
    ASSERT_TRUE(choice.warning.has_value());
    EXPECT_EQ(*choice.warning, "secrets: no Secret Service (" + choice.unreached->message +
                                   "); keeping them in owner-only files in " +
                                   (scratch.path() / "credentials" / kService).string());
    ASSERT_EQ(choice.store->kind(), CredentialStoreKind::file);
    expect_round_trip(*choice.store);

    SecretServiceStore secret_service(kService);
    const auto read = secret_service.read("crm-refresh-token");
    ASSERT_FALSE(read) << "read as " << (*read ? "a secret" : "absent");
    EXPECT_EQ(read.error().fault, CredentialFault::unreachable) << read.error().message;
    const auto erased = secret_service.erase("crm-refresh-token");
    ASSERT_FALSE(erased);
    EXPECT_EQ(erased.error().fault, CredentialFault::unreachable) << erased.error().message;
  }
}

// Where a Secret Service owns the name but does not answer (a keyring still starting at login), the
// entries are in it as far as anyone knows: the file store stands in, and an entry it lacks could not be
// read.
TEST(CredentialStoreChoice, AFileStoreStandingInForASilentServiceAnswersNothingAsAbsent) {
  ScratchFolder scratch;
  if (std::string missing; !KeyringBus::available(&missing)) GTEST_SKIP() << missing;
  KeyringBus bus(KeyringBus::Provider::none);
  ASSERT_TRUE(bus.running()) << bus.problem();
  vantrel::testing::ScopedEnv on_it("DBUS_SESSION_BUS_ADDRESS", bus.address());

  SilentSecretService silent(bus.address(), SilentSecretService::Probe::unanswered);
  ASSERT_TRUE(silent.registered());

  // It never answers, so the probe's bound is what ends the wait, however short.
  const std::chrono::milliseconds bound{100};
  const auto silence = probe_secret_service(bound);
  ASSERT_FALSE(silence);
  EXPECT_TRUE(silence.error().may_hold_entries);
  EXPECT_EQ(silence.error().message, "no Secret Service answered on the session bus: Timeout was reached");
  auto standing_in = open_credential_store(scratch.path() / "silent", kService, bound);
  ASSERT_NE(dynamic_cast<FileCredentialStore*>(standing_in.store.get()), nullptr);
  ASSERT_TRUE(standing_in.unreached.has_value());
  EXPECT_EQ(standing_in.unreached->fault, CredentialFault::timed_out);
  const auto unknown = standing_in.store->read("crm-refresh-token");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().fault, CredentialFault::timed_out);
  EXPECT_EQ(unknown.error().message, "no Secret Service answered on the session bus: Timeout was reached");
  ASSERT_TRUE(standing_in.store->set("crm-refresh-token", "kept here"));
  EXPECT_EQ(standing_in.store->get("crm-refresh-token").value(), "kept here");
}

// The store against GNOME Keyring on a bus of the test's own, its login keyring unlocked to begin with.
class SecretServiceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { bus_ = vantrel::testing::use_unlocked_keyring(on_bus_); }

  std::unique_ptr<KeyringBus> bus_;
  std::unique_ptr<vantrel::testing::ScopedEnv> on_bus_;
};

TEST_F(SecretServiceStoreTest, RoundTrip) {
  ScratchFolder scratch;
  auto choice = open_credential_store(scratch.path(), kService);
  EXPECT_FALSE(choice.warning.has_value());
  ASSERT_NE(dynamic_cast<SecretServiceStore*>(choice.store.get()), nullptr);
  expect_round_trip(*choice.store);
}

TEST_F(SecretServiceStoreTest, RefusesToStoreWhileTheKeyringIsLocked) {
  SecretServiceStore store(kService);
  ASSERT_TRUE(store.set("crm-refresh-token", "kept"));
  ASSERT_TRUE(bus_->lock());
  const auto stored = store.set("crm-refresh-token", "new");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message.rfind("The Secret Service did not store the entry", 0), 0u)
      << stored.error().message;
  EXPECT_EQ(stored.error().message.find("new"), std::string::npos);
  // A locked entry is not handed out, nor taken for one the service does not hold.
  const auto read = store.get("crm-refresh-token");
  ASSERT_FALSE(read) << (*read ? **read : "nothing");
  EXPECT_EQ(read.error().message, "The Secret Service could not read the entry: it is locked");
}

// A keyring that is locked, whether locked in place or started again locked by the bus after its daemon
// died, cannot say whether it holds an entry: every call fails, nothing counts as absent or deleted,
// and once it is unlocked the entry is there as it was.
TEST_F(SecretServiceStoreTest, ALockedKeyringNeverAnswersAbsentOrDeleted) {
  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "daemon started again by the bus" : "locked in place");
    SecretServiceStore store(kService);
    ASSERT_TRUE(store.set("crm-refresh-token", "kept"));
    ASSERT_TRUE(restarted ? bus_->kill_daemon() : bus_->lock());
    if (restarted) {
      ASSERT_TRUE(bus_->start_daemon());
    }

    for (const char* name : {"crm-refresh-token", "never-stored"}) {
      const auto read = store.read(name);
      ASSERT_FALSE(read) << name << " read as " << (*read ? **read : "absent");
      EXPECT_EQ(read.error().fault, CredentialFault::locked) << read.error().message;
    }
    const auto erased = store.erase("crm-refresh-token");
    ASSERT_FALSE(erased) << "a locked entry is not deleted";
    EXPECT_EQ(erased.error().fault, CredentialFault::locked) << erased.error().message;

    ASSERT_TRUE(bus_->unlock());
    const auto kept = store.get("crm-refresh-token");
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ(**kept, "kept");
  }
}

// A service that answers whether it is there and then never answers again: each call fails, and none
// waits past the store's bound.
TEST(SecretServiceStore, AServiceThatAnswersItsProbeThenWaitsFailsEachCall) {
  if (std::string missing; !KeyringBus::available(&missing)) GTEST_SKIP() << missing;
  KeyringBus bus(KeyringBus::Provider::none);
  ASSERT_TRUE(bus.running()) << bus.problem();
  vantrel::testing::ScopedEnv on_it("DBUS_SESSION_BUS_ADDRESS", bus.address());
  SilentSecretService silent(bus.address());
  ASSERT_TRUE(silent.registered());

  ScratchFolder scratch;
  auto choice = open_credential_store(scratch.path(), kService);
  ASSERT_EQ(choice.store->kind(), CredentialStoreKind::secret_service) << "its probe was answered";
  EXPECT_FALSE(choice.unreached.has_value());
  // Short, so that the test is: whatever the bound, it is what ends each call.
  SecretServiceStore store(kService, std::chrono::milliseconds(300));
  const auto read = store.read("crm-refresh-token");
  const auto written = store.write("crm-refresh-token", "token");
  const auto erased = store.erase("crm-refresh-token");
  for (const CredentialFailure* failure :
       {read ? nullptr : &read.error(), written ? nullptr : &written.error(),
        erased ? nullptr : &erased.error()}) {
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->fault, CredentialFault::timed_out) << failure->message;
    EXPECT_NE(failure->message.find("did not answer within 0.3 s"), std::string::npos) << failure->message;
  }
}

// What a store hands out is a secret: an entry holding nothing, or a NUL byte, is unreadable, and no
// store writes one.
TEST(FileCredentialStore, AnEmptyOrNulHoldingEntryIsUnreadable) {
  ScratchFolder scratch;
  FileCredentialStore store(scratch.path(), kService);
  MemoryCredentialStore memory;
  for (const std::string& held : {std::string(), std::string("tok\0en", 6)}) {
    ASSERT_TRUE(store.set("crm-refresh-token", "placeholder"));
    std::ofstream(store.entry_path("crm-refresh-token"), std::ios::binary | std::ios::trunc) << held;
    const auto read = store.read("crm-refresh-token");
    ASSERT_FALSE(read) << (*read ? "read as \"" + **read + "\"" : "read as absent");
    EXPECT_EQ(read.error().fault, CredentialFault::unreadable);

    for (CredentialStore* writer :
         {static_cast<CredentialStore*>(&store), static_cast<CredentialStore*>(&memory)}) {
      const auto written = writer->write("crm-refresh-token", held);
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().fault, CredentialFault::refused);
    }
  }
  EXPECT_TRUE(memory.entries().empty());
}

TEST_F(SecretServiceStoreTest, AnEmptyOrNulHoldingEntryIsUnreadable) {
  SecretServiceStore store(kService);
  for (const std::string& held : {std::string(), std::string("tok\0en", 6)}) {
    // As libsecret names the items of the store's schema.
    ASSERT_TRUE(bus_->store_item(
        {{"xdg:schema", "vantrel.Credential"}, {"service", kService}, {"entry", "crm-refresh-token"}}, held));
    const auto read = store.read("crm-refresh-token");
    ASSERT_FALSE(read) << (*read ? "read as a token of " + std::to_string((*read)->size()) + " bytes"
                                 : "read as absent");
    EXPECT_EQ(read.error().fault, CredentialFault::unreadable);
    EXPECT_FALSE(store.write("crm-refresh-token", held));
  }
}

// A search of the Secret Service finds every item whose attributes include those asked for; only an
// item whose attributes are exactly the entry's is it. One with more (another program's) is never read,
// replaced or deleted; two that are exactly the entry's cannot be told apart, and neither is absent.
TEST_F(SecretServiceStoreTest, OnlyAnItemWithExactlyTheEntrysAttributesIsIt) {
  SecretServiceStore store(kService);
  const std::map<std::string, std::string> exact = {
      {"xdg:schema", "vantrel.Credential"}, {"service", kService}, {"entry", "crm-refresh-token"}};
  auto more = exact;
  more["note"] = "another program's";
  ASSERT_TRUE(bus_->store_item(more, "planted"));
  EXPECT_EQ(store.get("crm-refresh-token").value_or("<unread>"), std::nullopt);
  ASSERT_TRUE(store.set("crm-refresh-token", "ours"));
  EXPECT_EQ(store.get("crm-refresh-token").value_or("<unread>"), "ours");
  ASSERT_TRUE(store.remove("crm-refresh-token"));
  EXPECT_EQ(store.get("crm-refresh-token").value_or("<unread>"), std::nullopt);
  std::vector<std::string> held;
  ASSERT_TRUE(bus_->secrets_of(more, held));
  EXPECT_EQ(held, std::vector<std::string>{"planted"});

  ASSERT_TRUE(bus_->store_item(exact, "one", false));
  ASSERT_TRUE(bus_->store_item(exact, "two", false));
  const auto read = store.read("crm-refresh-token");
  ASSERT_FALSE(read) << (*read ? "read as " + **read : "read as absent");
  EXPECT_EQ(read.error().fault, CredentialFault::ambiguous) << read.error().message;
  ASSERT_TRUE(store.remove("crm-refresh-token"));
  ASSERT_TRUE(bus_->secrets_of(exact, held));
  EXPECT_EQ(held, std::vector<std::string>{"planted"});
}

}  // namespace
}  // namespace vantrel::platform
