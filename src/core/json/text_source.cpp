#include "core/json/text_source.hpp"

namespace vantrel::json {

namespace {

// A window that grew for one large text is given back rather than kept for the life of its thread.
constexpr size_t kKeptWindow = size_t{64} << 20;

// The buffer this thread writes texts in, kept from one text to the next: memory touched once is
// cheaper than memory the system must map afresh.
std::string& thread_window() {
  thread_local std::string window;
  return window;
}

void trim(std::string& window) {
  window.clear();
  if (window.capacity() > kKeptWindow) std::string().swap(window);
}

}  // namespace

void TextSource::write_in_pieces(const TextPieces& flush, size_t piece) const {
  if (const auto* text = std::get_if<std::string>(&source_)) {
    flush(*text);
    return;
  }
  std::string& window = thread_window();
  if (const auto* document = std::get_if<Document>(&source_)) {
    document->write_in_pieces(window, piece, flush);
  } else {
    window.clear();
    std::get<Writer>(source_)(window);
    flush(window);
  }
  trim(window);
}

size_t TextSource::expected_size() const {
  if (const auto* text = std::get_if<std::string>(&source_)) return text->size();
  if (const auto* document = std::get_if<Document>(&source_)) return document->expected_size();
  return 0;
}

std::string TextSource::text() && {
  if (auto* text = std::get_if<std::string>(&source_)) return std::move(*text);
  // A document's writer sizes its string once from the text it read.
  if (const auto* document = std::get_if<Document>(&source_)) return document->write();
  std::string& window = thread_window();
  window.clear();
  std::get<Writer>(source_)(window);
  std::string out(window);
  trim(window);
  return out;
}

}  // namespace vantrel::json
