#pragma once

// Writing a command's answer straight to a file descriptor (the runner's standard output), in pieces
// as it is written: nothing as large as the answer is made on the way.

#include <string_view>

#include "core/json/text_source.hpp"
#include "core/result.hpp"

namespace vantrel::shell {

// Writes `text` to `fd`, then `after`, waiting for a reader while it takes them (write_output). The
// failure (a closed pipe, a full disk, a reader that took nothing for the bound) says why; what was
// written stays written.
Result<void> write_answer(int fd, const json::TextSource& text, std::string_view after = {});

}  // namespace vantrel::shell
