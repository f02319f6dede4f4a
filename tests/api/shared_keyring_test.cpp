// Several data folders on one keyring (GNOME Keyring on a session bus of the test's own), and items in
// it that are not the program's: each folder's runs find only their own session's secrets, and nothing
// of the program's outlives a sign-out.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/app_session.hpp"
#include "api/token_store.hpp"
#include "platform/credential_store.hpp"
#include "shell/local_encryption.hpp"
#include "support/keyring_bus.hpp"
#include "support/scoped_env.hpp"
#include "support/signed_in_app.hpp"

namespace vantrel::api {
namespace {

namespace support = vantrel::testing;
namespace fs = std::filesystem;
using Attributes = std::map<std::string, std::string>;

constexpr const char* kProgramService = "com.tarnwick.vantrel";

// The attributes of an item the program stores, by its entry's name there.
Attributes item_of(std::string entry) {
  return {{"xdg:schema", "vantrel.Credential"}, {"service", kProgramService}, {"entry", std::move(entry)}};
}

// A data folder of its own, with its own fake platform: what one run of the program on it sends.
struct Folder {
  support::SignedInApp env;
  bool encrypted = false;

  // A CRM session whose refresh token is in the plain file, as before local encryption is switched on.
  void crm_session_in_its_file(std::string_view token) {
    ASSERT_TRUE(write_token_file(env.folder, env.file(kDeviceTokenFile), "local-session"));
    ASSERT_TRUE(write_crm_refresh_token(env.folder, token));
    env.fake.on("POST", "/auth/refresh").reply(200, R"({"data":{"token":"jwt","refresh_token":""}})");
    env.fake.on("GET", "/users/me").reply(200, R"({"data":{"user":{"id":42,"tenant_id":7}}})");
  }
};

class SharedKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = support::use_unlocked_keyring(on_bus_);
    if (!bus_) return;
    shell::set_local_encryption_hook(apply_local_encryption);
    shell::set_local_encryption_refusal(local_encryption_refusal);
  }

  // A new run of the program on the folder: empty session fields, its own setting of local encryption,
  // and the keyring as the program opens it (or `store`).
  void new_run(Folder& f, std::shared_ptr<platform::CredentialStore> store = nullptr) {
    settle(f);
    f.env.forget_session();
    ::setenv("TARNWICK_APP_API_URL", f.env.fake.base_url().c_str(), 1);
    ::setenv("TARNWICK_CRM_URL", f.env.fake.base_url().c_str(), 1);
    shell::set_local_encryption(f.encrypted);
    // A new process keeps no connection to a keyring daemon an earlier one talked to.
    secret_service_disconnect();
    if (store) {
      set_credential_store(std::move(store));
    } else {
      open_platform_credential_store(f.env.folder, kProgramService);
    }
  }
  void settle(Folder& f) {
    f.env.app.pool().drain();
    wait_for_secrets_work();
    f.env.app.pool().drain();
  }
  // A run that restores the folder's session: the CRM refresh token it sent, if any.
  std::optional<std::string> sent_by_a_run(Folder& f) {
    new_run(f);
    restore_session(f.env.app);
    settle(f);
    std::optional<std::string> sent;
    for (const auto& request : f.env.fake.requests()) {
      if (request.method == "POST" && request.path == "/auth/refresh")
        sent = std::string(request.headers.find("Authorization").value_or(""));
    }
    return sent;
  }
  // A run that switches local encryption, as the settings do.
  void switch_in_a_run(Folder& f, bool on) {
    new_run(f);
    f.encrypted = shell::switch_local_encryption(f.env.folder, on);
    settle(f);
  }
  void sign_out_in_a_run(Folder& f) {
    new_run(f);
    restore_session(f.env.app);
    settle(f);
    ASSERT_TRUE(sign_out(f.env.app));
    settle(f);
  }
  // The secrets of every item in the keyring that names the program's service.
  std::vector<std::string> program_items() {
    std::vector<std::string> secrets;
    EXPECT_TRUE(bus_->secrets_of({{"service", kProgramService}}, secrets));
    return secrets;
  }

  std::unique_ptr<support::KeyringBus> bus_;
  std::unique_ptr<support::ScopedEnv> on_bus_;
};

// Two folders on one keyring, each switching local encryption on, signing out and in: every run sends
// its own folder's token, and nothing one folder does reaches the other's entry.
TEST_F(SharedKeyring, EachFolderKeepsItsOwnSession) {
  Folder a;
  Folder b;
  a.crm_session_in_its_file("crm-a");
  b.crm_session_in_its_file("crm-b");
  switch_in_a_run(a, true);
  switch_in_a_run(b, true);
  ASSERT_TRUE(a.encrypted && b.encrypted);
  EXPECT_EQ(sent_by_a_run(a), "Bearer crm-a");
  EXPECT_EQ(sent_by_a_run(b), "Bearer crm-b");

  sign_out_in_a_run(b);
  EXPECT_EQ(sent_by_a_run(a), "Bearer crm-a") << "the other folder's sign-out";
  EXPECT_EQ(sent_by_a_run(b), std::nullopt);

  new_run(b);
  ASSERT_TRUE(start_app_session(b.env.app, "a1", "app-r", "me@example.com"));
  switch_in_a_run(b, false);
  switch_in_a_run(b, true);
  EXPECT_EQ(sent_by_a_run(a), "Bearer crm-a") << "the other folder's sign-in and switches";

  switch_in_a_run(a, false);
  EXPECT_EQ(read_token_file(a.env.file(kCrmRefreshTokenFile)), "crm-a");
  EXPECT_EQ(program_items(), std::vector<std::string>{});
  EXPECT_EQ(sent_by_a_run(a), "Bearer crm-a");
}

// An earlier build kept every folder's token in one entry: the folder whose files show it is its own
// takes it, once, into an entry of its own session, and another folder never reads it.
TEST_F(SharedKeyring, AnEarlierBuildsSharedEntryGoesToTheFolderItBelongsTo) {
  Folder a;
  Folder b;
  for (Folder* f : {&a, &b}) {
    f->crm_session_in_its_file("unused");
    fs::remove(f->env.file(kCrmRefreshTokenFile));
    f->encrypted = true;
  }
  ASSERT_TRUE(bus_->store_item(item_of(std::string(kCrmRefreshTokenEntry)), "crm-old"));
  EXPECT_EQ(sent_by_a_run(a), "Bearer crm-old");
  std::vector<std::string> shared;
  ASSERT_TRUE(bus_->secrets_of(item_of(std::string(kCrmRefreshTokenEntry)), shared));
  EXPECT_EQ(shared, std::vector<std::string>{}) << "moved to the folder's own entry";
  EXPECT_EQ(program_items(), std::vector<std::string>{"crm-old"});

  EXPECT_EQ(sent_by_a_run(b), std::nullopt);
  EXPECT_EQ(sent_by_a_run(a), "Bearer crm-old");
  sign_out_in_a_run(a);
  EXPECT_EQ(program_items(), std::vector<std::string>{});
}

// An item with the program's schema and attributes beyond its own is another program's: never sent,
// never deleted; two items that are exactly the program's cannot be told apart, and the session is not
// restored from either.
TEST_F(SharedKeyring, AnItemThatIsNotExactlyTheProgramsIsNeverTaken) {
  Folder a;
  a.crm_session_in_its_file("unused");
  fs::remove(a.env.file(kCrmRefreshTokenFile));
  ASSERT_TRUE(write_token_file(a.env.folder, a.env.file(kAppRefreshTokenFile), "app-r"));
  a.env.fake.on("POST", "/v1/auth/refresh")
      .reply(200, R"({"accessToken":"a2","refreshToken":"app-new","expiresIn":3600})");
  a.env.fake.on("GET", "/v1/me").reply(200, R"({"data":{"workspace_id":5,"member_id":6}})");
  a.encrypted = true;
  Attributes more = item_of(std::string(kCrmRefreshTokenEntry));
  more["note"] = "another program's";
  ASSERT_TRUE(bus_->store_item(more, "planted"));

  new_run(a);
  restore_session(a.env.app);
  settle(a);
  for (const auto& request : a.env.fake.requests())
    EXPECT_EQ(
        fmt::format("{}{}", request.headers.find("Authorization").value_or(""), request.body).find("planted"),
        std::string::npos)
        << request.method << " " << request.path;
  ASSERT_TRUE(sign_out(a.env.app));
  settle(a);
  std::vector<std::string> held;
  ASSERT_TRUE(bus_->secrets_of(more, held));
  EXPECT_EQ(held, std::vector<std::string>{"planted"});

  Folder b;
  b.crm_session_in_its_file("unused");
  fs::remove(b.env.file(kCrmRefreshTokenFile));
  b.encrypted = true;
  for (const char* secret : {"one", "two"})
    ASSERT_TRUE(bus_->store_item(item_of(std::string(kCrmRefreshTokenEntry)), secret, false));
  EXPECT_EQ(sent_by_a_run(b), std::nullopt);
  EXPECT_EQ(read_token_file(b.env.file(kDeviceTokenFile)), "local-session") << "not signed out";
  EXPECT_EQ(program_items(), (std::vector<std::string>{"one", "planted", "two"})) << "nothing deleted";
}

// The keyring that stores the token at the switch but answers after the bound, as a write that timed
// out: the copy it may hold is the session's no longer, and the next sign-out leaves none.
class LateKeyring final : public platform::CredentialStore {
 public:
  platform::CredentialStoreKind kind() const override { return keyring_.kind(); }
  platform::CredentialResult<std::optional<std::string>> read(std::string_view name) override {
    return keyring_.read(name);
  }
  platform::CredentialResult<void> write(std::string_view name, std::string_view secret) override {
    if (auto stored = keyring_.write(name, secret); !stored) return stored;
    return std::unexpected(platform::CredentialFailure{
        platform::CredentialFault::timed_out,
        "The Secret Service did not store the entry: the Secret Service did not answer within 4 s"});
  }
  platform::CredentialResult<void> erase(std::string_view name) override { return keyring_.erase(name); }

 private:
  platform::SecretServiceStore keyring_{kProgramService};
};

TEST_F(SharedKeyring, AStoreWriteThatTimedOutLeavesNoCopyAfterASignOut) {
  Folder a;
  a.crm_session_in_its_file("crm-a");
  new_run(a, std::make_shared<LateKeyring>());
  a.encrypted = shell::switch_local_encryption(a.env.folder, true);
  settle(a);
  EXPECT_FALSE(a.encrypted) << "local encryption stays off";
  EXPECT_EQ(read_token_file(a.env.file(kCrmRefreshTokenFile)), "crm-a");
  EXPECT_EQ(sent_by_a_run(a), "Bearer crm-a");
  ASSERT_TRUE(sign_out(a.env.app));
  settle(a);
  EXPECT_EQ(program_items(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vantrel::api
