// A long array (a large answer's rows) is written in pieces by helper threads besides the calling one.
// Whatever they do, the text is the one a single thread writes, in the same order.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/json/document.hpp"
#include "core/json/reader.hpp"

namespace vantrel::json {
namespace {

// Over a million tokens of elements of every kind: objects with keys out of order and repeated, escapes,
// floats, nested and empty containers, scalars, and long elements whose own end the index does not keep.
// Rows with lists of objects inside them put "},{" where no element of the long array starts.
std::string long_rows() {
  std::string rows;
  for (int i = 0; rows.size() < 9'000'000; ++i) {
    if (i) rows += ',';
    switch (i % 8) {
      case 0:
        rows += fmt::format(R"({{"name":"row {}","id":{},"amount":{}.50,"tags":[{{"a":1}},{{"b":[2]}}]}})", i,
                            i, i % 997);
        break;
      case 1:
        rows += fmt::format(R"({{"b":{},"a":"caf\u00e9 \"{}\"","b":"{}"}})", i, i, i);
        break;
      case 2:
        rows += fmt::format(R"([[{}, 1.0e2], [], {{}}, "x\ty"])", i);
        break;
      case 3:
        rows += std::to_string(i);
        break;
      case 4: {
        rows += "{";
        for (int k = 0; k < 40; ++k) rows += fmt::format(R"({}"k{}":{})", k ? "," : "", (k * 7) % 40, k);
        rows += "}";
        break;
      }
      case 5:
        rows += "{}";
        break;
      case 6: {
        rows += "[";
        for (int k = 0; k < 50; ++k) rows += fmt::format("{}{}", k ? "," : "", -k);
        rows += "]";
        break;
      }
      default:
        rows += R"({"\u0041":null,"A":true,"\n":false})";
        break;
    }
  }
  return rows;
}

const std::string& rows() {
  static const std::string made = long_rows();
  return made;
}

// `inner` between square brackets.
std::string in_brackets(std::string_view inner) {
  std::string text;
  text.reserve(inner.size() + 2);
  text.append("[").append(inner).append("]");
  return text;
}

// Written in pieces, the text is the one written on one thread, in the same order, handed on in pieces
// no larger than the window, whether the array is the whole answer or one member among others.
TEST(JsonLongArrays, AreWrittenByHelpersAsByOneThread) {
  const std::string texts[] = {in_brackets(rows()),
                               R"({"z":[1,2],"rows":[)" + rows() + R"(],"a":{"y":1,"x":[3]},"m":"\n"})"};
  for (const std::string& text : texts) {
    const auto document = Document::parse(text);
    ASSERT_TRUE(document) << document.error().message;
    const std::string written = document->write();
    ASSERT_GT(written.size(), size_t{8'000'000});
    for (const unsigned helpers : {1u, 2u, 4u}) {
      std::string window, pieces;
      size_t largest = 0;
      document->write_in_pieces(
          window, size_t{64} << 10,
          [&](std::string_view piece) {
            pieces.append(piece);
            largest = std::max(largest, piece.size());
          },
          helpers);
      EXPECT_TRUE(pieces == written)
          << helpers << " helpers: the texts differ from byte "
          << std::mismatch(pieces.begin(), pieces.end(), written.begin(), written.end()).first -
                 pieces.begin();
      EXPECT_LE(largest, (size_t{64} << 10) + 64) << helpers;
    }
  }
}

}  // namespace
}  // namespace vantrel::json
