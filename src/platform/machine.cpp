#include "platform/machine.hpp"

#include <sys/utsname.h>

namespace vantrel::platform {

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

}  // namespace vantrel::platform
