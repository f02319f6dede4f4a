#pragma once

// A JSON value held whole for a caller that mostly hands it on: an answer relayed to the interface.
// It is not a tree of separately allocated nodes, nor a body of values: it keeps the text it read and
// the positions of the text's tokens (four bytes each), checked whole when read. Writing it walks
// those positions, sorting an object's members by key, and copies strings and integers from the
// text where they are already in the written form. A large answer costs its own bytes and little
// more.
//
// It reads and writes exactly like `parse` and `write` over a Json: the same texts are accepted,
// a refused text fails with the strict reader's own sentence (position included), and the text
// written is byte for byte the one `write(*parse(text))` gives (keys in ascending byte order, the
// last of a repeated key, the same number forms and escapes). A refused text is read again by the
// strict reader for its sentence; a number the index does not take on trust (an integer wider than 64
// bits, 1e-320) is read by it on its own, the rest of the text staying with the index.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/json/reader.hpp"
#include "core/padded_buffer.hpp"
#include "core/result.hpp"

namespace vantrel::json {

// Takes each piece of a text written in pieces, in order.
using TextPieces = std::function<void(std::string_view piece)>;

class Document {
 public:
  // A document holding null.
  Document();
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;

  // Reads a whole text (white space around the value allowed, nothing else after it).
  static Result<Document> parse(std::string_view text);
  static Result<Document> parse(const std::string& text);
  // The same, without a copy: the document keeps `text` when it reads it through its index. Refused,
  // or read by the strict reader, the text is left to the caller as it was.
  static Result<Document> parse_padded(PaddedBuffer&& text);
  // A document holding a value already in memory.
  static Document from_json(Json value);

  bool is_object() const;
  bool is_null() const;

  // The value of member `key` when this is an object that has it (the last one when repeated),
  // in place of the whole: the rest of the text is kept but no longer reachable.
  bool narrow_to_member(std::string_view key);

  // Compact text, object keys in ascending byte order.
  void append_to(std::string& out) const;
  std::string write() const;
  // The same text handed to `flush` in pieces of about `piece` bytes, each written in `window` (a
  // buffer the caller keeps from one text to the next, left empty): nothing as large as the text is
  // made, whatever its size. An array of over a million tokens (a large answer's rows) is written by
  // `helpers` threads besides this one, some 32 KB at a time and a few such shares ahead of `flush`,
  // which is only ever called on this thread, in order. Without `helpers`, one fewer than
  // the processors, four at most, and none with fewer than three processors.
  void write_in_pieces(std::string& window, size_t piece, const TextPieces& flush) const;
  void write_in_pieces(std::string& window, size_t piece, const TextPieces& flush, unsigned helpers) const;

  // The text of the value held as it was read, for a reader that takes what it needs straight from
  // it: members in the order they came, a repeated key as often as it came, escapes as written. Read
  // with the strict reader, it reads without a failure. None for a value held whole (from_json, or a
  // text the index left to the strict reader).
  std::optional<std::string_view> text_read() const;
  // Hands `read` a strict reader over that same text which steps over an array or object it is told
  // to skip by the document's positions, and gives back what `read` answered. None, `read` never
  // called, where text_read gives none.
  std::optional<bool> read_text(const std::function<bool(TextReader&)>& read) const;

  // About how long the written text is: the length of the text read (0 for a value held).
  size_t expected_size() const;

  // The value as a Json, for a caller that looks inside it.
  Json to_json() const;

 private:
  struct Body;
  std::unique_ptr<Body> body_;
};

// Hooks of the record engine: a command may answer a Document, written as above.
void vantrel_write(std::string& out, const Document& value);
Json vantrel_to_value(const Document& value);
std::string vantrel_expected(const Document*);

}  // namespace vantrel::json
