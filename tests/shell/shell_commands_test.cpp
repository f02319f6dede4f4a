/*
 * Runs the address commands through a command table and checks that the CRM address follows its
 * environment variable from call to call, loses its trailing slashes, and that an empty portal
 * variable gives way to a built-in https address.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/shell_commands.hpp"
#include "support/invoke.hpp"

namespace vantrel::shell {
namespace {

class ShellCommands : public ::testing::Test {
 protected:
  void SetUp() override { register_shell_commands(table); }
  void TearDown() override {
    unsetenv("TARNWICK_CRM_URL");
    unsetenv("TARNWICK_PORTAL_URL");
  }
  vantrel::testing::Answer call(const char* name, const char* payload = "{}") {
    return vantrel::testing::invoke(table, app, name, std::string(payload));
  }
  App app;
  CommandTable table;
};

TEST_F(ShellCommands, ServiceAddressesFromTheEnvironment) {
  setenv("TARNWICK_CRM_URL", "https://crm.example.test//", 1);
  EXPECT_EQ(call("get_crm_url").json, R"("https://crm.example.test")");
  setenv("TARNWICK_CRM_URL", "///", 1);
  EXPECT_EQ(call("get_crm_url").json, R"("")");
  setenv("TARNWICK_PORTAL_URL", "", 1);
  auto builtin = call("get_portal_url");
  EXPECT_TRUE(builtin.ok);
  // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
  // host open.
  EXPECT_EQ(builtin.json.rfind("\"https://", 0), 0u) << builtin.json;
}

}  // namespace
}  // namespace vantrel::shell
