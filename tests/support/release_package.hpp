#pragma once

// Update packages whose programs pass the start check every release goes through before its swap:
// shell scripts that answer the check and, started for real, do what a test needs of them.

#include <string>
#include <string_view>

#include "platform/start_check.hpp"
#include "support/tar_builder.hpp"

namespace vantrel::testing {

// A shell script that, started for its start check, runs `check` (shell lines) and answers, and
// otherwise runs `body`.
inline std::string answering_script(std::string_view body, std::string_view check = "") {
  const std::string variable = "\"$" + std::string(platform::kStartCheckVariable) + "\"";
  return "#!/bin/sh\nif [ -n " + variable + " ]; then\n" + std::string(check) + "echo '" +
         std::string(platform::kStartCheckAnswer) + "' " + variable + "\nexit 0\nfi\n" + std::string(body);
}

// A release whose `vantrel` runs `program` (a shell script's body), and `check` before it answers its
// start check, whose runner says "new runner" and whose phone engine only answers its start check,
// with `certificates` as the engine's CA file.
inline TarBuilder release_package(std::string_view program, std::string_view certificates = "",
                                  std::string_view check = "") {
  return TarBuilder()
      .file("vantrel", answering_script(program, check), 0755)
      .file("vantrel-invoke", answering_script("echo new runner\n"), 0755)
      .file("vantrel-sip", answering_script(""), 0755)
      .folder("native-phone")
      .file("native-phone/ca.pem", certificates);
}

}  // namespace vantrel::testing
