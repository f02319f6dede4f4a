/*
 * Holds fixed user-facing texts for connection, registration and call outcomes as compile-time
 * views of string literals, so using one allocates nothing and the view stays valid for the whole
 * run of the program.
 */
#pragma once

// The sentences the engine shows the user as a state's `notice`: one plain sentence each, never the
// SIP library's own text.

#include <string_view>

namespace vantrel::sip::notice {

// `inline` lets many source files include this header and still share a single object per text.
inline constexpr std::string_view kConnecting = "Connecting to your phone service.";
inline constexpr std::string_view kWrongPassword = "Your phone service refused the SIP password.";
// About the service itself; kNotFound is the text for a dialled number, so the two are not
// interchangeable although both say "could not be reached".
inline constexpr std::string_view kUnreachable = "Your phone service could not be reached.";
inline constexpr std::string_view kNoTls = "Your phone service does not offer a secure (TLS) connection.";
inline constexpr std::string_view kCertificateRefused =
    "Your phone service's certificate was refused, so the phone did not connect.";
inline constexpr std::string_view kRegistrationRefused = "Your phone service refused this device.";
inline constexpr std::string_view kNoCertificateFile = "The phone's certificate file could not be read.";
inline constexpr std::string_view kNoSipCore =
    "The phone's calling service could not be started on this computer.";
inline constexpr std::string_view kBusy = "The number you called is busy.";
inline constexpr std::string_view kDeclined = "The call was declined.";
inline constexpr std::string_view kNoAnswer = "There was no answer.";
inline constexpr std::string_view kNotFound = "That number could not be reached.";
inline constexpr std::string_view kNetworkLost = "The connection to your phone service was lost.";
inline constexpr std::string_view kCallFailed = "The call could not be completed.";
inline constexpr std::string_view kMissed = "You missed a call.";

}  // namespace vantrel::sip::notice
