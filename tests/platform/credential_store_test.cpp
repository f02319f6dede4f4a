#include "platform/credential_store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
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
  ASSERT_TRUE(store.set("crm-refresh-token", std::string("second\0\n with bytes", 19)));
  ASSERT_TRUE(store.set("row-cache-key", "other"));
  const auto read = store.get("crm-refresh-token");
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, std::string("second\0\n with bytes", 19));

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
    ASSERT_TRUE(store.set(name, name)) << name;
    const auto path = store.entry_path(name);
    EXPECT_EQ(path.parent_path(), store.folder()) << name;
    EXPECT_NE(path.filename().string().front(), '.') << name;
  }
  EXPECT_EQ(store.folder().parent_path(), scratch.path() / "credentials");
  for (const char* name : names) {
    const auto read = store.get(name);
    ASSERT_TRUE(read && *read) << name;
    EXPECT_EQ(**read, name);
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

TEST(CredentialStoreChoice, FallsBackToFilesWithOneWarningWhenNoBusAnswers) {
  ScratchFolder scratch;
  // No bus address and no runtime folder: nothing can answer, and nothing is launched.
  const std::string saved_address =
      getenv("DBUS_SESSION_BUS_ADDRESS") ? getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  const std::string saved_runtime = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
  const bool had_address = getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
  const bool had_runtime = getenv("XDG_RUNTIME_DIR") != nullptr;
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1);

  auto probe = probe_secret_service();
  auto choice = open_credential_store(scratch.path(), kService);

  if (had_address) setenv("DBUS_SESSION_BUS_ADDRESS", saved_address.c_str(), 1);
  if (had_runtime)
    setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");

  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().message, "no session bus is running");
  ASSERT_TRUE(choice.warning.has_value());
  EXPECT_EQ(*choice.warning,
            "secrets: no Secret Service (no session bus is running); keeping them in "
            "owner-only files in " +
                (scratch.path() / "credentials" / kService).string());
  ASSERT_NE(dynamic_cast<FileCredentialStore*>(choice.store.get()), nullptr);
  expect_round_trip(*choice.store);
}

// Where the bus has no Secret Service, the file store is the store and an entry it lacks is absent. Where
// one owns the name but does not answer (a keyring still starting at login), the entries are in it as far
// as anyone knows: the file store stands in, and an entry it lacks could not be read.
TEST(CredentialStoreChoice, AnEntryIsAbsentOnlyWhereNoSecretServiceIs) {
  ScratchFolder scratch;
  if (std::string missing; !KeyringBus::available(&missing)) GTEST_SKIP() << missing;
  KeyringBus bus(KeyringBus::Provider::none);
  ASSERT_TRUE(bus.running()) << bus.problem();
  vantrel::testing::ScopedEnv on_it("DBUS_SESSION_BUS_ADDRESS", bus.address());

  const auto none = probe_secret_service();
  ASSERT_FALSE(none);
  EXPECT_FALSE(none.error().may_hold_entries) << none.error().message;
  auto files = open_credential_store(scratch.path() / "none", kService);
  ASSERT_NE(dynamic_cast<FileCredentialStore*>(files.store.get()), nullptr);
  expect_round_trip(*files.store);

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
  const auto unknown = standing_in.store->get("crm-refresh-token");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "no Secret Service answered on the session bus: Timeout was reached");
  ASSERT_TRUE(standing_in.store->set("crm-refresh-token", "kept here"));
  EXPECT_EQ(standing_in.store->get("crm-refresh-token").value(), "kept here");
}

// The store against GNOME Keyring on a bus of the test's own, its login keyring unlocked to begin with.
class SecretServiceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string missing; !KeyringBus::available(&missing)) GTEST_SKIP() << missing;
    bus_ = std::make_unique<KeyringBus>();
    ASSERT_TRUE(bus_->running()) << bus_->problem();
    on_bus_ = std::make_unique<vantrel::testing::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    ASSERT_TRUE(bus_->unlock());
  }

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

}  // namespace
}  // namespace vantrel::platform
