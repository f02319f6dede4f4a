#include "platform/machine.hpp"

#include <dlfcn.h>
#include <sys/utsname.h>

namespace vantrel::platform {

namespace {

constexpr const char* kWebKitLibrary = "libwebkit2gtk-4.1.so.0";
// The version the build was configured against, for a process that has not loaded the library.
constexpr std::string_view kWebKitBuildVersion = VANTREL_WEBKIT_BUILD_VERSION;

}  // namespace

std::string format_machine_description(std::string_view kernel_release, std::string_view architecture,
                                       std::string_view webkit_version) {
  std::string text = "Linux ";
  text += kernel_release;
  text += ' ';
  text += architecture;
  text += ", WebKitGTK ";
  text += webkit_version;
  return text;
}

std::string describe_machine(std::string_view webkit_version) {
  struct utsname names {};
  if (::uname(&names) != 0) return format_machine_description("unknown", "unknown", webkit_version);
  return format_machine_description(names.release, names.machine, webkit_version);
}

std::string webkit_version() {
  void* library = ::dlopen(kWebKitLibrary, RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (library == nullptr) return std::string(kWebKitBuildVersion);
  using VersionPart = unsigned (*)();
  auto part = [library](const char* name) -> std::string {
    auto read = reinterpret_cast<VersionPart>(::dlsym(library, name));
    return read ? std::to_string(read()) : "0";
  };
  std::string version = part("webkit_get_major_version") + "." + part("webkit_get_minor_version") + "." +
                        part("webkit_get_micro_version");
  // Only the reference taken above goes: the library stays loaded for those that use it.
  ::dlclose(library);
  return version;
}

const std::string& machine_description() {
  static const std::string text = describe_machine(webkit_version());
  return text;
}

}  // namespace vantrel::platform
