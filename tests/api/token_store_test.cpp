/*
 * Checks where the session's tokens are kept, in owner-only files under a data folder or in the
 * credential store, and how they move between the two as local encryption is switched. Tests put
 * files under `data_` and entries straight into `store_`, call the token functions, then look at
 * the folder, the store and the log lines to see what moved, stayed or was reported. Local
 * encryption is a switch set through free functions rather than an argument of the keychain calls,
 * so tests of those calls set it before they act. A token must survive a failed move, and its old
 * copy may go only once the new one is written.
 */
#include "api/token_store.hpp"

#include <gtest/gtest.h>

#include "shell/local_encryption.hpp"
#include "shell/shell_fixture.hpp"

namespace vantrel::api {
namespace {

using shell::testing::read_text;
using shell::testing::write_text;
namespace fs = std::filesystem;

class TokenStore : public shell::testing::ShellTest {};

// Keeps the nine permission bits only. A missing path has unknown permissions (0xFFFF) and so
// gives 0777, which matches neither 0600 nor 0700: an absent file fails these checks too.
unsigned mode_of(const fs::path& path) {
  return static_cast<unsigned>(fs::status(path).permissions()) & 0777u;
}

TEST_F(TokenStore, TokenFilesAreTrimmed) {
  fs::create_directories(data_);
  struct Case {
    std::string content;
    std::optional<std::string> token;
  };
  // A file with nothing left after trimming counts as no token, not as an empty one. Trimming
  // covers Unicode spaces as well (here U+00A0 before the token and U+3000 after it), and a byte
  // that is not valid UTF-8 voids the whole content.
  const Case cases[] = {
      {"  tok\r\n", "tok"},     {"\r\n", std::nullopt},
      {"", std::nullopt},       {"\xC2\xA0tok\xE3\x80\x80", "tok"},
      {"t\xFFk", std::nullopt},
  };
  for (const Case& c : cases) {
    write_text(data_ / "refresh-token", c.content);
    EXPECT_EQ(read_token_file(data_ / "refresh-token"), c.token) << c.content;
  }
  EXPECT_EQ(read_token_file(data_ / "missing"), std::nullopt);
}

TEST_F(TokenStore, WritesAreOwnerOnlyAndCreateTheFolder) {
  const fs::path folder = data_ / "deeper";
  ASSERT_TRUE(write_token_file(folder, folder / "app-refresh-token", "secret"));
  EXPECT_EQ(read_text(folder / "app-refresh-token"), "secret");
  EXPECT_EQ(mode_of(folder / "app-refresh-token"), 0600u);
  EXPECT_EQ(mode_of(folder), 0700u);
  ASSERT_TRUE(write_crm_refresh_token(folder, "crm"));
  EXPECT_EQ(mode_of(folder / "refresh-token"), 0600u);
  // Replacing keeps no temporary file behind.
  ASSERT_TRUE(write_token_file(folder, folder / "app-refresh-token", "second"));
  // Two token files were written, so a temporary file left by the replacement would make the count
  // 3.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) files += entry.is_regular_file();
  EXPECT_EQ(files, 2u);

  // The write makes the data folder it is given but not a missing folder further down the path,
  // and the system's own error text reaches the caller.
  const auto refused = write_token_file(folder, folder / "no" / "file", "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "No such file or directory");
}

TEST_F(TokenStore, RemovalsIgnoreWhatIsMissing) {
  remove_app_refresh_token(data_);
  remove_device_token(data_);
  remove_cache_dir(data_);
  fs::create_directories(data_ / "cache" / "rows");
  write_text(data_ / "device-token", "local-session");
  remove_device_token(data_);
  remove_cache_dir(data_);
  EXPECT_FALSE(fs::exists(data_ / "device-token"));
  EXPECT_FALSE(fs::exists(data_ / "cache"));
}

TEST_F(TokenStore, KeychainFollowsTheSwitch) {
  shell::set_local_encryption(false);
  const auto refused = keychain_write("crm-refresh-token", "t");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "keychain is release-only");
  EXPECT_TRUE(store_->entries().empty());

  shell::set_local_encryption(true);
  ASSERT_TRUE(keychain_write("crm-refresh-token", "t"));
  EXPECT_EQ(keychain_read("crm-refresh-token").value(), "t");
  shell::set_local_encryption(false);
  // With encryption off a read reports nothing even though the entry is still there, while a take
  // returns it and removes it.
  EXPECT_EQ(keychain_read("crm-refresh-token").value(), std::nullopt);
  EXPECT_EQ(keychain_take("crm-refresh-token").value(), "t");
  EXPECT_TRUE(store_->entries().empty());
  EXPECT_EQ(keychain_take("crm-refresh-token").value(), std::nullopt);
  keychain_delete("row-cache-key");
  EXPECT_TRUE(log_lines().empty());

  // A store that refuses removals does not cost the caller the token: the take still returns the
  // value, and the entry left behind is only logged.
  store_->refuse(platform::MemoryCredentialStore::Operation::remove, "locked");
  shell::set_local_encryption(true);
  ASSERT_TRUE(keychain_write("x", "1"));
  EXPECT_EQ(keychain_take("x").value(), "1");
  keychain_delete("x");
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "WARN shell secrets: could not clear x from the keychain: locked");
  EXPECT_EQ(lines[1], "WARN shell secrets: could not clear x: locked");

  set_credential_store(nullptr);
  EXPECT_EQ(keychain_write("x", "1").error().message, "no credential store is open");
}

TEST_F(TokenStore, ReclaimRunsOncePerDataFolder) {
  shell::set_local_encryption(false);
  ASSERT_TRUE(store_->set("crm-refresh-token", "kept"));
  EXPECT_EQ(reclaim_crm_refresh_token(data_).value(), "kept");
  EXPECT_EQ(read_text(data_ / "refresh-token"), "kept");
  EXPECT_TRUE(fs::exists(data_ / "keychain-reclaimed"));
  EXPECT_TRUE(store_->entries().empty());

  // The marker from the first reclaim is still in the folder, so a later entry stays in the store
  // and no token is returned.
  fs::remove(data_ / "refresh-token");
  ASSERT_TRUE(store_->set("crm-refresh-token", "again"));
  EXPECT_EQ(reclaim_crm_refresh_token(data_).value(), std::nullopt);
  EXPECT_EQ(store_->entries().size(), 1u);

  // With encryption on the store is the token's normal place, so the same entry is returned
  // despite the marker.
  shell::set_local_encryption(true);
  EXPECT_EQ(reclaim_crm_refresh_token(data_).value(), "again");
}

// Ending the stored session deletes refresh-token at once and lists the entries an earlier build kept
// while local encryption was on; the store deletes them afterwards, and the list forgets them then.
TEST_F(TokenStore, AnEndedSessionsEntriesAreListedThenDeleted) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "local encryption on" : "local encryption off");
    shell::set_local_encryption(encrypted);
    fs::remove_all(data_);
    fs::create_directories(data_);
    write_text(data_ / "refresh-token", "t");
    // The pass with encryption off leaves both entries behind, and the next pass sets the same two
    // names again, so the store holds two before each ending.
    ASSERT_TRUE(store_->set("crm-refresh-token", "a"));
    ASSERT_TRUE(store_->set("row-cache-key", "k"));
    ASSERT_TRUE(end_stored_session(data_));
    EXPECT_FALSE(fs::exists(data_ / "refresh-token"));
    EXPECT_EQ(mode_of(data_ / "session-secrets.json"), 0600u);
    clear_ended_entries(data_);
    // The deletions have to be waited for before the store is counted.
    wait_for_secrets_work();
    EXPECT_EQ(store_->entries().size(), encrypted ? 0u : 2u) << "entries of no session of this folder stay";
    EXPECT_EQ(read_text(data_ / "session-secrets.json").find(R"("in":"keyring")"), std::string::npos)
        << "what was deleted is no longer listed";
  }
}

TEST_F(TokenStore, EncryptionOnWithoutATokenOnlyDropsTheCache) {
  fs::create_directories(data_ / "cache");
  write_text(data_ / "cache-key", "k");
  apply_local_encryption(data_, true);
  EXPECT_TRUE(shell::local_encryption());
  EXPECT_FALSE(fs::exists(data_ / "cache-key"));
  EXPECT_FALSE(fs::exists(data_ / "cache"));
  EXPECT_TRUE(store_->entries().empty());
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(TokenStore, SwitchingOffNeverLosesTheToken) {
  shell::set_local_encryption(true);
  ASSERT_TRUE(store_->set("crm-refresh-token", "tok"));
  ASSERT_TRUE(store_->set("row-cache-key", "k"));
  // A folder where the token file goes: the write fails, so the entry must stay.
  fs::create_directories(data_ / "refresh-token");
  apply_local_encryption(data_, false);
  // The switch stays on after the failed move; were it off, reads would no longer find the token
  // that only the store holds.
  EXPECT_TRUE(shell::local_encryption());
  EXPECT_EQ(store_->entries().count("crm-refresh-token"), 1u);
  EXPECT_EQ(keychain_read("crm-refresh-token").value(), "tok");
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  // `rfind` from position 0 tests for a prefix, leaving open the error text inside the
  // parentheses.
  EXPECT_EQ(lines[0].rfind("WARN shell store: could not move the token back to its file (", 0), 0u)
      << lines[0];

  // The folder in the way is empty, so a plain remove clears it and the same switch can be tried
  // again. This time the token reaches its file and both entries leave the store, `row-cache-key`
  // included.
  fs::remove(data_ / "refresh-token");
  apply_local_encryption(data_, false);
  EXPECT_FALSE(shell::local_encryption());
  EXPECT_EQ(read_text(data_ / "refresh-token"), "tok");
  EXPECT_TRUE(store_->entries().empty());
}

}  // namespace
}  // namespace vantrel::api
