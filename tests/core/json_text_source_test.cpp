#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/json/document.hpp"
#include "core/json/reader.hpp"
#include "core/json/text_source.hpp"
#include "core/json/write.hpp"

namespace vantrel::json {
namespace {

// Texts whose writing crosses every place a piece can end: long strings with escapes on both sides of
// the writer's blocks, a key longer than a piece, numbers written longer than read, nesting, repeats.
std::vector<std::string> texts() {
  std::string long_string = "[\"";
  for (int i = 0; i < 3 * 4096 + 50; ++i) long_string += (i % 4095 == 0 || i % 4096 == 4095) ? "\\n" : "x";
  long_string += "\",\"\\u0001\"]";
  std::string escapes = "[\"";
  for (int i = 0; i < 3000; ++i) escapes += "\\u0001\\\"";
  escapes += "\"]";
  const std::string long_key =
      "{\"" + std::string(10'000, 'k') + "\":1,\"a\":[1e15,-0.0,18446744073709551615]}";
  std::string rows = "{\"data\":[";
  for (int i = 0; i < 3000; ++i)
    rows += fmt::format("{}{{\"id\":\"{}\",\"cells\":{{\"z\":{},\"a\":\"r\\t{}\",\"z\":null}}}}",
                        i ? "," : "", i, i, i);
  rows += "],\"page\":{\"next\":null}}";
  return {"null", "\"\"", "[]", "{}", long_string, escapes, long_key, rows,
          // Read by the strict reader, not the scanner: held as a value.
          "[1,100000000000000000000]"};
}

struct Pieces {
  std::string text;
  std::size_t largest = 0;
  std::size_t count = 0;
};

Pieces collect(const auto& write) {
  Pieces out;
  write([&out](std::string_view piece) {
    out.text.append(piece);
    out.largest = std::max(out.largest, piece.size());
    ++out.count;
  });
  return out;
}

TEST(JsonTextInPieces, ADocumentWrittenInPiecesIsTheTextWrittenWhole) {
  for (const std::string& text : texts()) {
    const auto document = Document::parse(text);
    ASSERT_TRUE(document) << text.substr(0, 40);
    const std::string whole = document->write();
    EXPECT_EQ(whole, write(*parse(text))) << text.substr(0, 40);
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{37}, std::size_t{4096}, std::size_t{1} << 20}) {
      std::string window = "left over";
      const Pieces pieces =
          collect([&](const TextPieces& flush) { document->write_in_pieces(window, piece, flush); });
      EXPECT_EQ(pieces.text, whole) << text.substr(0, 40) << " in pieces of " << piece;
      EXPECT_TRUE(window.empty());
    }
  }
}

// A large text never needs a window its size: the pieces stay near the size asked for, whatever
// the strings hold; only a single key longer than a piece makes one piece that long.
TEST(JsonTextInPieces, PiecesStayNearTheirSizeWhateverTheText) {
  std::string control;
  for (int i = 0; i < 3000; ++i) control += "\\u0001";
  std::string big = "{\"data\":[";
  for (int i = 0; i < 200; ++i) big += fmt::format("{}\"{}\"", i ? "," : "", i % 2 ? std::string(20'000, 'a') : control);
  big += "]}";
  const auto strict = parse(big);
  const auto document = Document::parse(big);
  ASSERT_TRUE(strict && document);
  const std::string escaped = write(*strict);
  constexpr std::size_t kPiece = 64 * 1024;
  std::string window;
  const Pieces pieces =
      collect([&](const TextPieces& flush) { document->write_in_pieces(window, kPiece, flush); });
  EXPECT_EQ(pieces.text, escaped);
  EXPECT_GE(pieces.count, escaped.size() / (kPiece + 64));
  EXPECT_LE(pieces.largest, kPiece + 64);
  EXPECT_LE(window.capacity(), 2 * kPiece);
}

TEST(JsonTextInPieces, EveryKindOfSourceGivesTheSameTextEitherWay) {
  for (const std::string& text : texts()) {
    const std::string whole = write(*parse(text));
    const auto make = [&](int kind) {
      if (kind == 0) return TextSource(std::string(whole));
      if (kind == 1) return TextSource(*Document::parse(text));
      return TextSource(TextSource::Writer([value = *parse(text)](std::string& out) { append(out, value); }));
    };
    for (int kind = 0; kind < 3; ++kind) {
      EXPECT_EQ(make(kind).text(), whole) << kind << " " << text.substr(0, 40);
      const TextSource source = make(kind);
      EXPECT_EQ(collect([&](const TextPieces& flush) { source.write_in_pieces(flush); }).text, whole)
          << kind << " " << text.substr(0, 40);
    }
  }
}

}  // namespace
}  // namespace vantrel::json
