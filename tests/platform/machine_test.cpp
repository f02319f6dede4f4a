/*
 * Checks the one-line description of the machine, from the plain formatting of given parts up to
 * the text for the running system. Expected values come from the system itself, through uname and
 * the loaded WebKitGTK library, so the tests hold across kernel and library releases.
 */
#include "platform/machine.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdio>
#include <string>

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

TEST(MachineDescription, NamesTheKernelAndTheWebEngineOnce) {
  const std::string& description = machine_description();
  EXPECT_TRUE(description.starts_with("Linux ")) << description;
  EXPECT_NE(description.find(" x86_64, WebKitGTK "), std::string::npos) << description;
  // Comparing addresses shows that both calls return the same string object, not two equal ones.
  EXPECT_EQ(&description, &machine_description());
  EXPECT_TRUE(description.ends_with(webkit_version())) << description;
}

// Where the process has loaded the library (the desktop program links it), its own version is named.
TEST(MachineDescription, NamesTheVersionOfTheLibraryLoaded) {
  void* library = ::dlopen("libwebkit2gtk-4.1.so.0", RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) GTEST_SKIP() << "WebKitGTK cannot be loaded here";
  using VersionPart = unsigned (*)();
  // Looks up one of the library's version functions by name and calls it; they take no arguments
  // and return an unsigned number.
  const auto part = [library](const char* name) {
    return std::to_string(reinterpret_cast<VersionPart>(::dlsym(library, name))());
  };
  EXPECT_EQ(webkit_version(), part("webkit_get_major_version") + "." + part("webkit_get_minor_version") + "." +
                                  part("webkit_get_micro_version"));
}

TEST(MachineDescription, WebKitVersionReadsAsThreeNumbers) {
  int major = 0, minor = 0, micro = 0;
  // Three filled fields are required: "2.44.1" gives 2, 44 and 1, while "2.44" would fill only two
  // and fail.
  ASSERT_EQ(std::sscanf(webkit_version().c_str(), "%d.%d.%d", &major, &minor, &micro), 3) << webkit_version();
  EXPECT_GE(major, 2);
}

}  // namespace
}  // namespace vantrel::platform
