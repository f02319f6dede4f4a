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

// The WebKitGTK version the program runs against, "2.44.1"; needs no display. The library is
// loaded on the first call when the window host has not loaded it already, so a process without
// windows (the headless runner) pays for it only when it describes the machine.
std::string webkit_version();

// describe_machine with webkit_version, worked out once per process.
const std::string& machine_description();

// The same without loading anything: the WebKitGTK version of the library this process has loaded,
// else the one the build was configured against. For the path of a fault that ends the program,
// where a library's initialiser (WebKitGTK's starts a thread) may be more than the process can do.
std::string machine_description_as_loaded();

}  // namespace vantrel::platform
