#include "platform/credential_store.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/files.hpp"
#include "scratch_folder.hpp"

namespace vantrel::platform {
namespace {

using testing::permissions_of;
using testing::ScratchFolder;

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

// ctest runs these on a throw-away GNOME Keyring (tests/support/with_keyring) and sets
// VANTREL_REQUIRE_SECRET_SERVICE there; run any other way they skip where no Secret Service answers.
bool secret_service_missing() {
  auto answered = probe_secret_service();
  if (answered) return false;
  if (getenv("VANTREL_REQUIRE_SECRET_SERVICE") != nullptr) {
    ADD_FAILURE() << "the throw-away keyring did not answer: " << answered.error().message;
  } else {
    std::printf("no Secret Service to test against: %s\n", answered.error().message.c_str());
  }
  return true;
}

TEST(SecretServiceStore, RoundTripWhereOneAnswers) {
  if (secret_service_missing()) GTEST_SKIP();
  ScratchFolder scratch;
  auto choice = open_credential_store(scratch.path(), "com.example.vantrel.test-" + std::to_string(getpid()));
  EXPECT_FALSE(choice.warning.has_value());
  ASSERT_NE(dynamic_cast<SecretServiceStore*>(choice.store.get()), nullptr);
  expect_round_trip(*choice.store);
}

// Last of its suite: it leaves the keyring locked, and without a display nothing can unlock it.
TEST(SecretServiceStore, RefusesToStoreWhileTheKeyringIsLocked) {
  if (secret_service_missing()) GTEST_SKIP();
  if (getenv("VANTREL_REQUIRE_SECRET_SERVICE") == nullptr) GTEST_SKIP() << "only on the throw-away keyring";
  SecretServiceStore store("com.example.vantrel.locked-" + std::to_string(getpid()));
  ASSERT_TRUE(store.set("crm-refresh-token", "kept"));
  const int locked = std::system(
      "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
      "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/aliases/default']\" "
      ">/dev/null");
  ASSERT_EQ(locked, 0);
  const auto stored = store.set("crm-refresh-token", "new");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message.rfind("The Secret Service did not store the entry", 0), 0u)
      << stored.error().message;
  EXPECT_EQ(stored.error().message.find("new"), std::string::npos);
  // A locked entry is not handed out.
  const auto read = store.get("crm-refresh-token");
  EXPECT_TRUE(!read || !read->has_value()) << (read && *read ? **read : "");
}

}  // namespace
}  // namespace vantrel::platform
