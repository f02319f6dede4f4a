// A secret that is there but could not be read is never taken for absent: nothing is deleted or
// replaced on the strength of a read that failed.
#include <gtest/gtest.h>

#include "api/token_store.hpp"
#include "platform/files.hpp"
#include "shell/local_encryption.hpp"
#include "shell/shell_fixture.hpp"

namespace vantrel::api {
namespace {

namespace fs = std::filesystem;

class UnreadableSecrets : public shell::testing::ShellTest {};

TEST_F(UnreadableSecrets, ATokenFileThatCannotBeReadIsAFailureNotAnAbsence) {
  fs::create_directories(data_ / "app-refresh-token");
  const auto read = read_token_file_checked(data_ / "app-refresh-token");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "Is a directory");
  EXPECT_EQ(read_token_file(data_ / "app-refresh-token"), std::nullopt);
  EXPECT_EQ(read_token_file_checked(data_ / "missing").value(), std::nullopt);
}

// The one move of the token back out of the store is not spent on a file that could not be read: the
// entry stays in the store and the marker is not written.
TEST_F(UnreadableSecrets, ReclaimLeavesTheStoreAloneWhenTheFileCannotBeRead) {
  shell::set_local_encryption(false);
  ASSERT_TRUE(store_->set("crm-refresh-token", "kept"));
  fs::create_directories(data_ / "refresh-token");
  const auto reclaimed = reclaim_crm_refresh_token(data_);
  ASSERT_FALSE(reclaimed);
  EXPECT_EQ(reclaimed.error().message, "refresh-token could not be read: Is a directory");
  EXPECT_EQ(store_->entries().count("crm-refresh-token"), 1u);
  EXPECT_FALSE(fs::exists(data_ / "keychain-reclaimed"));
}

// Switching local encryption off moves the token back to its file; a store that could not say what
// it holds keeps the entry, and encryption stays on.
TEST_F(UnreadableSecrets, SwitchingOffKeepsAnEntryTheStoreCouldNotRead) {
  shell::set_local_encryption(true);
  ASSERT_TRUE(store_->set("crm-refresh-token", "tok"));
  store_->refuse(platform::MemoryCredentialStore::Operation::get, "The keyring is locked");
  apply_local_encryption(data_, false);
  EXPECT_TRUE(shell::local_encryption());
  EXPECT_EQ(store_->entries().count("crm-refresh-token"), 1u);
  EXPECT_FALSE(fs::exists(data_ / "refresh-token"));
  const auto lines = log_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(
      lines[0],
      "WARN shell store: could not read the token from the keychain (the credential entry crm-refresh-token "
      "could not be read: The keyring is locked) — local encryption stays on");
}

// With settings.json unread, whether local encryption is on is not known: the token the store holds
// is not reclaimed into a file, a sign-out deletes the entries as it would with encryption on, and the
// switch does not move anything.
TEST_F(UnreadableSecrets, WhileLocalEncryptionIsUnknownNoSecretLeavesTheStoreButBySignOut) {
  shell::set_local_encryption_unknown();
  ASSERT_TRUE(store_->set("crm-refresh-token", "kept"));
  ASSERT_TRUE(write_crm_refresh_token(data_, "in-file"));
  EXPECT_EQ(reclaim_crm_refresh_token(data_).value(), "in-file");
  ASSERT_TRUE(platform::remove_file(data_ / "refresh-token"));
  EXPECT_EQ(reclaim_crm_refresh_token(data_).value(), std::nullopt);
  EXPECT_TRUE(keychain_may_hold("crm-refresh-token"));
  for (const bool encrypt : {true, false}) EXPECT_FALSE(shell::switch_local_encryption(data_, encrypt));
  EXPECT_EQ(store_->entries().count("crm-refresh-token"), 1u);
  EXPECT_FALSE(fs::exists(data_ / "refresh-token"));
  EXPECT_FALSE(fs::exists(data_ / "keychain-reclaimed"));

  ASSERT_TRUE(end_stored_session(data_));
  clear_ended_entries(data_);
  wait_for_secrets_work();
  EXPECT_TRUE(store_->entries().empty());
  EXPECT_FALSE(keychain_may_hold("crm-refresh-token"));
}

}  // namespace
}  // namespace vantrel::api
