#include "shell/answer_output.hpp"

#include "platform/files.hpp"

namespace vantrel::shell {

Result<void> write_answer(int fd, const json::TextSource& text, std::string_view after) {
  // After a failed write the writer still goes to the end of the text, but nothing more is sent.
  Result<void> written;
  text.write_in_pieces([&](std::string_view piece) {
    if (written) written = platform::write_all(fd, piece);
  });
  if (!written) return written;
  return platform::write_all(fd, after);
}

}  // namespace vantrel::shell
