#pragma once

// A JSON text not yet written: whoever takes it writes it once, where it wants it: handed on in
// pieces (to an output, into a page's script) or as a string of its own. A large answer is then
// never made whole as a string first, only to be copied on.

#include <functional>
#include <string>
#include <variant>

#include "core/json/document.hpp"

namespace vantrel::json {

class TextSource {
 public:
  // Appends the text to `out`.
  using Writer = std::move_only_function<void(std::string& out) const>;

  explicit TextSource(std::string text) : source_(std::move(text)) {}
  explicit TextSource(Document document) : source_(std::move(document)) {}
  explicit TextSource(Writer writer) : source_(std::move(writer)) {}

  // A piece small enough to stay in cache between being written and being handed on.
  static constexpr size_t kPiece = size_t{64} << 10;

  // The text handed to `flush` in pieces, in order. A document is written piece by piece, of about
  // `piece` bytes, into a window this thread keeps; any other text is handed on whole.
  void write_in_pieces(const TextPieces& flush, size_t piece = kPiece) const;
  // The text as a string of its own, allocated once at its size.
  std::string text() &&;
  // About how long the text is, where that is known before it is written (0 otherwise).
  size_t expected_size() const;

 private:
  std::variant<std::string, Document, Writer> source_;
};

}  // namespace vantrel::json
