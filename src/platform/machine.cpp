#include "platform/machine.hpp"

#include <dlfcn.h>
#include <sys/utsname.h>

namespace vantrel::platform {

namespace {

constexpr const char* kWebKitLibrary = "libwebkit2gtk-4.1.so.0";
// The version the build was configured against, for a machine where the library cannot be loaded.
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

namespace {

// The version of the library opened with `mode`; the build's when it cannot be opened.
std::string webkit_version_opened(int mode) {
  void* library = ::dlopen(kWebKitLibrary, mode);
  if (library == nullptr) return std::string(kWebKitBuildVersion);
  using VersionPart = unsigned (*)();
  auto part = [library](const char* name) -> std::string {
    auto read = reinterpret_cast<VersionPart>(::dlsym(library, name));
    return read ? std::to_string(read()) : "0";
  };
  // The library stays loaded: the window host may be using it.
  return part("webkit_get_major_version") + "." + part("webkit_get_minor_version") + "." +
         part("webkit_get_micro_version");
}

}  // namespace

std::string webkit_version() {
  // The same library the window host links; RTLD_LOCAL keeps its symbols out of the global scope
  // of a process that never opens a window.
  return webkit_version_opened(RTLD_LAZY | RTLD_LOCAL);
}

const std::string& machine_description() {
  static const std::string text = describe_machine(webkit_version());
  return text;
}

std::string machine_description_as_loaded() {
  return describe_machine(webkit_version_opened(RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD));
}

}  // namespace vantrel::platform
