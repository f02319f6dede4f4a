#pragma once

#include <string>
#include <string_view>

namespace vantrel::platform {

// "Linux {kernel release} {architecture}, WebKitGTK {version}".
std::string format_machine_description(std::string_view kernel_release, std::string_view architecture,
                                       std::string_view webkit_version);

// The description of this machine with the kernel release and architecture from uname ("unknown"
// where uname fails) and the WebKitGTK version the window host reports. Never fails.
std::string describe_machine(std::string_view webkit_version);

}  // namespace vantrel::platform
