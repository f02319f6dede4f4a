#include "shell/answer_output.hpp"

#include "shell/standard_error.hpp"

namespace vantrel::shell {

Result<void> write_answer(int fd, const json::TextSource& text, std::string_view after) {
  // After a failed write the writer still goes to the end of the text, but nothing more is sent.
  Result<void> written;
  // Each piece is a system call: a large answer goes out in larger pieces than the cache-sized
  // default, still well inside the processor's second-level cache.
  constexpr size_t kPiece = size_t{512} << 10;
  text.write_in_pieces(
      [&](std::string_view piece) {
        if (written) written = write_output(fd, piece);
      },
      kPiece);
  if (!written) return written;
  return write_output(fd, after);
}

}  // namespace vantrel::shell
