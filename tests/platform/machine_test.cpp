#include "platform/machine.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>

namespace vantrel::platform {
namespace {

TEST(MachineDescription, Format) {
  EXPECT_EQ(format_machine_description("6.1.0-18-amd64", "x86_64", "2.44.1"),
            "Linux 6.1.0-18-amd64 x86_64, WebKitGTK 2.44.1");
}

TEST(MachineDescription, TakesTheKernelReleaseFromUname) {
  struct utsname names {};
  ASSERT_EQ(::uname(&names), 0);
  EXPECT_EQ(describe_machine("2.44.1"),
            std::string("Linux ") + names.release + " " + names.machine + ", WebKitGTK 2.44.1");
}

}  // namespace
}  // namespace vantrel::platform
