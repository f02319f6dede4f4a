// The phone stopped for a restart in place, and started again when the program meant to take this
// one's place could not start.
#include <gtest/gtest.h>

#include "phone_fixture.hpp"
#include "shell/run.hpp"

namespace vantrel::features::phone::testing {
namespace {

TEST_F(PhoneTest, APhoneStoppedForARestartComesBackWhenTheRestartFails) {
  sign_in();
  ASSERT_TRUE(call("native_phone_connect", kProfile).ok);
  ASSERT_TRUE(phone_running());

  // What a restart in place runs before its exec, and after an exec that failed.
  const auto start_again = shell::pause_phone(env.app);
  EXPECT_FALSE(phone_running());
  ASSERT_TRUE(start_again);
  start_again();
  EXPECT_TRUE(phone_running());

  // With no phone running nothing is stopped and nothing comes back.
  stop_native_phone();
  EXPECT_FALSE(shell::pause_phone(env.app));
  EXPECT_FALSE(phone_running());
}

}  // namespace
}  // namespace vantrel::features::phone::testing
