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
// A restart taken is followed on the call by how it went: kRestartFollows at once (a window of an
// earlier make says nothing more), then kRestarted from the new program once it came up, or
// kNotRestarted and the sentence from the program that did not restart. The call ending without a
// word means the process ended on its way: its new program ended as it started.
constexpr std::string_view kRestartFollows = "restarting\n";
constexpr std::string_view kRestarted = "restarted";
constexpr std::string_view kNotRestarted = "not-restarted ";

// A request found by the folder's marker, not by the folder's identity, is not believed to be this
// window's on the marker's word: the marker of a copy of the folder, made while its window ran, leads
// to that window. The caller leaves a token in the folder it means, an empty file named from a
// one-time value, and sends the value with the request; the window looks for the file through the
// folder it holds, and answers a value it does not find there with kElsewhere, doing nothing.
constexpr std::string_view kElsewhere = "elsewhere\n";
constexpr std::string_view kTokenPrefix = ".desktop-ask-";

// A request as the window reads it: its word, and the value of the caller's token when it sent one.
struct Asked {
  DesktopRequest request;
  std::string token;
};
std::optional<Asked> request_of(std::string_view line);

// Whether the caller's token `token` may be in the open data folder `folder`: false only when the
// name is surely missing there.
bool holds_token(int folder, std::string_view token);

// Whether the process at the other end of the connected socket `fd` runs as this user.
bool same_user(int fd);

// Reads one line of at most a few dozen bytes.
std::string read_line(int fd, std::chrono::steady_clock::time_point deadline);

// A peer that went away must not end this program with SIGPIPE.
bool send_text(int fd, std::string_view text);

}  // namespace vantrel::platform::claiming
