// What a client error report says of the machine is worked out without loading WebKitGTK: its
// initialiser starts threads (JavaScriptCore's) that a runner under a thread limit may not have, and
// a thread it cannot start ends the process by a signal.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "api/client_errors.hpp"
#include "platform/machine.hpp"

namespace vantrel::api {
namespace {

bool webkit_loaded() {
  void* library = ::dlopen("libwebkit2gtk-4.1.so.0", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (library) ::dlclose(library);
  return library != nullptr;
}

TEST(ClientErrorPlatform, IsDescribedWithoutLoadingTheWebEngine) {
  ASSERT_FALSE(webkit_loaded()) << "this test needs a process that has not loaded WebKitGTK";
  const std::string platform = report_platform_text(" Chrome 120 ");
  EXPECT_FALSE(webkit_loaded());
  EXPECT_TRUE(platform.starts_with("Linux ")) << platform;
  EXPECT_TRUE(platform.ends_with(", WebKitGTK " + platform::webkit_version() + ", Chrome 120")) << platform;
}

}  // namespace
}  // namespace vantrel::api
