#pragma once

// What a program on the data folder asks of its window, and the words both ends say on the socket.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop_claim.hpp"

namespace vantrel::platform::claiming {

// What the window answers: the request was taken.
constexpr std::string_view kTaken = "ok\n";
// A restart asked of a program whose folder was removed: it does not restart, as a new program would
// start with nothing of its session, and the caller says so.
constexpr std::string_view kFolderRemoved = "removed\n";

std::optional<DesktopRequest> request_of(std::string_view line);

// Whether the process at the other end of the connected socket `fd` runs as this user.
bool same_user(int fd);

// Reads one line of at most a few bytes.
std::string read_line(int fd, std::chrono::steady_clock::time_point deadline);

// A peer that went away must not end this program with SIGPIPE.
bool send_text(int fd, std::string_view text);

}  // namespace vantrel::platform::claiming
