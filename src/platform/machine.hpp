#pragma once

#include <string>
#include <string_view>

namespace vantrel::platform {

// "Linux {kernel release} {architecture}, WebKitGTK {version}".
std::string format_machine_description(std::string_view kernel_release, std::string_view architecture,
                                       std::string_view webkit_version);

// The description of this machine with the kernel release and architecture from uname ("unknown"
// where uname fails) and the given WebKitGTK version. Never fails.
std::string describe_machine(std::string_view webkit_version);

// The WebKitGTK version of the library this process has loaded (the desktop program links it),
// "2.44.1", else the one the build was configured against. The library is never loaded for it: its
// initialiser starts threads (JavaScriptCore's), and one that cannot start ends the process by a
// signal, which a process without windows (the headless runner) under a thread limit would meet.
std::string webkit_version();

// describe_machine with webkit_version, worked out once per process.
const std::string& machine_description();

}  // namespace vantrel::platform
