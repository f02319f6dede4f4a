#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/document.hpp"
#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "records/engine.hpp"

namespace vantrel::json {
namespace {

// "ok: {written}" or the failure's sentence.
std::string outcome(const Result<Document>& d) {
  return d ? "ok: " + d->write() : d.error().message;
}
std::string outcome(const Result<Json>& v) {
  return v ? "ok: " + write(*v) : v.error().message;
}

// Reads `text` both ways; the document must accept, refuse and write exactly as the strict reader does.
void expect_same_as_the_strict_reader(const std::string& text, std::string_view note) {
  const auto strict = parse(text);
  const auto from_view = Document::parse(std::string_view(text));
  const auto in_place = Document::parse(text);
  EXPECT_EQ(outcome(from_view), outcome(strict)) << note;
  EXPECT_EQ(outcome(in_place), outcome(strict)) << note;
  if (strict && from_view) {
    EXPECT_EQ(from_view->to_json(), *strict) << note;
    EXPECT_EQ(write(from_view->to_json()), write(*strict)) << note;
  }
}

TEST(JsonDocument, ReadsAndWritesAsTheStrictReader) {
  const char* texts[] = {
      // Refusals, each with its own sentence and position.
      R"({"a":1,})",
      "[1] x",
      "[trux]",
      "[1,]",
      "",
      "   ",
      "[",
      "{",
      "[1,\n",
      "[1",
      R"({"a":1)",
      R"("abc)",
      R"({"a" 1})",
      "[1 2]",
      R"({"a":1 "b":2})",
      "{1:2}",
      "[x]",
      R"(["\q"])",
      "[01]",
      "[1.]",
      "[-]",
      "[1e]",
      "[1e400]",
      "-1e400",
      "[\"a\x01\"]",
      R"(["\ud800x"])",
      R"(["\udc00"])",
      R"(["\ud800\u0041"])",
      R"(["\u12"])",
      "[\"\xff\"]",
      "[\"\xed\xa0\x80\"]",
      "[\"\xc0\xaf\"]",
      "NaN",
      "{\n  \"a\": tru\n}",
      "1 2",
      "{}x",
      "[1true]",
      "truex",
      "\"a\" \"b\"",
      "[1,2",
      "{\"a\"",
      "{\"a\":",
      "[1.5e]",
      "0x10",
      "+1",
      ".5",
      "\xef\xbb\xbf{}",
      // Values, written with sorted keys, the last of a repeated key, and the number forms of the writer.
      R"({"b":1,"a":2})",
      R"({"a":1,"a":2})",
      R"({"a":{"y":1,"x":[2,{"d":0,"c":1}]},"a":3,"B":4,"":5})",
      "[1,-1,1.0,1e3,18446744073709551615,18446744073709551616,-9223372036854775809,-9223372036854775808]",
      "[9223372036854775807,9223372036854775808,-0,-0.0,0.0,1e-400,-1e-400,5e-324,1.7976931348623157e308]",
      "[0.1,1e16,1e15,123.456,1.5e-7,0.00001,3.14159265358979323846264338327950288,100000000000000000000000]",
      R"(["\u00e9\ud83d\ude00\n\/\"\\\b\f\r\t\u0001\u001f\u007f\u0000"])",
      "[\"é😀\x7f\"]",
      R"({"\u0041":1,"A":2,"\u00e9":3,"z":4})",
      " \t\r\n true \n",
      "null",
      "false",
      "\"\"",
      "[]",
      "{}",
      R"([[],{},[[]],{"a":{}}])",
      R"({"é":1,"e":2,"\uffff":3,"😀":4})",
      // White space between every token, and scalars that end the text.
      " { \"b\" :\t[ 1 , -0 ,\"x\" , true\n] , \"a\"\r\n: null } ",
      "-0",
      "  -0  ",
      "12345",
      "1.5",
      "\"end\"",
      "[-0,0,-1,1E5,1e+5,1E-5,-0.0e0,1234567890123456789,12345678901234567890,-1234567890123456789]",
      "[100000000000000000000,123456789012345678901,1e300,1e-300,0e99999,0.0e-99999,1e301,9e-301]",
      // Decimals written as they stand, and those next to them that the writer lays out anew.
      "[0.5,-0.5,12.25,-130.05,0.00001,-0.00001,0.000001,0.10,1.50,-0.0,0.0,123456789012345.5,12345678901234."
      "5]",
      "[1.000000000000001,1.00000000000001,0.0001234567890123456,0.000123456789012345,999999999999999.9,9.5 "
      "]",
      // Floats with an exponent, trailing zeros or many digits, on both sides of the writer's layouts.
      "[123e-3,1.30e2,0.0012e-2,12e300,12e-300,1.5e16,1.5e15,-0e5,0.000e-3,120e-3,1e-5,1e-6,9.99e15,100e-2]",
      "[123456789012345e-20,1234567890123456e-3,5e-301,5e300,-1.10E+2,1200.50,0.000000001e+9,1e0000001]",
      "[100000000000000.00000000000000000001,1.000000000000000000,12345678901234500000.0,0.1e-299,9e-300]",
      // Keys whose escapes decide their order and which one is last.
      R"({"\u0061":1,"a":2,"b\"":3,"b":4})",
      R"([{"\u0062":1,"a":2},{"\u0062":1,"a":2},{"b":1,"\u0061":2}])",
      R"({"k\\":"v\\","k\/":"\/","k":"\u20ac\ud83d\ude00"})",
      // Refused by the index but not by every check of a scalar.
      "[1\"a\"]",
      "nulll",
      "[tru]",
      "[1.5E+]",
      "[\"a\"\"b\"]",
      "{\"a\"::1}",
      "{\"a\":1,,\"b\":2}",
      "[\f1]",
      "[\"\\u00\"]",
  };
  for (const char* t : texts) expect_same_as_the_strict_reader(t, t);
}

// What the scanner does not take itself still ends as the strict reader ends: in one sentence, or
// read by it.
TEST(JsonDocument, BadInputEndsInOneSentence) {
  struct Case {
    std::string text;
    const char* outcome;  // a whole sentence, or "ok: ..." and the start of the written text
  };
  const Case cases[] = {
      {std::string(100000, '[') + std::string(100000, ']'), "recursion limit exceeded at line 1 column 128"},
      {"{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
       "recursion limit exceeded at line 1 column 132"},
      {"[\"ab\xc3\x28\"]", "invalid unicode code point at line 1 column 5"},
      {"{\"k\":\"\xf4\x90\x80\x80\"}", "invalid unicode code point at line 1 column 7"},
      {"[" + std::string(10000, '9') + "]", "number out of range at line 1 column 10001"},
      {"[0." + std::string(10000, '9') + "]", "ok: [1.0]"},
      {"[-" + std::string(10000, '1') + "]", "number out of range at line 1 column 10002"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(Document::parse(c.text)), c.outcome) << c.text.substr(0, 40);
    expect_same_as_the_strict_reader(c.text, c.text.substr(0, 40));
  }
  // 127 levels are read; the scanner takes them itself.
  const std::string deepest = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(outcome(Document::parse(deepest)), "ok: " + deepest);
}

// The written text may be longer than the text read (a number such as 1e15 is written out whole,
// control characters come back escaped) and may follow text already in the string.
TEST(JsonDocument, WritesPastTheLengthOfTheTextAndAfterWhatTheStringHolds) {
  std::string numbers = "[";
  for (int i = 0; i < 2000; ++i) numbers += i ? ",1e15" : "1e15";
  numbers += "]";
  std::string escapes = "[\"";
  for (int i = 0; i < 500; ++i) escapes += "\\u0001\\\"";
  escapes += "\"]";
  std::string keys = "{";
  for (int i = 0; i < 300; ++i)
    keys += fmt::format("{}\"k{}\":{{\"z\":1e-5,\"a\":[1e0]}}", i ? "," : "", 299 - i);
  keys += "}";
  for (const std::string& text : {numbers, escapes, keys}) {
    const auto strict = parse(text);
    ASSERT_TRUE(strict) << text.substr(0, 40);
    const auto document = Document::parse(text);
    ASSERT_TRUE(document) << text.substr(0, 40);
    for (const std::string& prefix : {std::string(), std::string("head:"), std::string(5000, 'h')}) {
      std::string out = prefix;
      document->append_to(out);
      EXPECT_EQ(out, prefix + write(*strict)) << text.substr(0, 40);
    }
  }
}

// Containers spanning many tokens are stepped over by a look-up: nested large arrays and objects, as
// members of objects whose keys come out of order (in the list's large elements too), write as the
// strict reader's value does, whole and in small pieces.
TEST(JsonDocument, WritesLargeNestedContainersInOrder) {
  std::string text = "{";
  for (int outer = 0; outer < 40; ++outer) {
    text += fmt::format("{}\"k{}\":{{\"z\":[", outer ? "," : "", (outer * 7) % 40);
    for (int i = 0; i < outer * 5; ++i) {
      std::string x = std::to_string(i % 3);
      for (int n = 0; i % 10 == 0 && n < 40; ++n) x += fmt::format(",{}", n);
      text += fmt::format("{}{{\"y\":{},\"x\":[{}],\"w\":0}}", i ? "," : "", i, x);
    }
    text += fmt::format("],\"a\":{{\"n\":{}}}}}", outer);
  }
  text += "}";
  const auto strict = parse(text);
  ASSERT_TRUE(strict);
  const std::string written = write(*strict);
  auto document = Document::parse(text);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->write(), written);
  std::string window, pieces;
  document->write_in_pieces(window, 7, [&](std::string_view piece) { pieces.append(piece); });
  EXPECT_EQ(pieces, written);
  ASSERT_TRUE(document->narrow_to_member("k13"));
  EXPECT_EQ(document->write(), write((*strict)["k13"]));
  EXPECT_EQ(document->to_json(), (*strict)["k13"]);
}

// Strings are written from the text as they stand, escapes read and written again as the writer writes
// their characters: escapes of every kind, at every offset within a sixteen-byte step, whole and in
// pieces smaller than one escape.
TEST(JsonDocument, WritesEscapesAtEveryOffsetWholeAndInPieces) {
  const std::string escapes[] = {R"(\n)",     R"(\/)",     R"(\")",           R"(\\)",
                                 R"(\u00e9)", R"(\u0001)", R"(\ud83d\ude00)", R"(\u0022)",
                                 R"(\u005c)", R"(\u007f)", R"(\u20ac)",       "\xc3\xa9"};
  std::string text = "[";
  for (size_t lead = 0; lead < 17; ++lead) {
    for (const std::string& e : escapes)
      text += (text.size() > 1 ? ",\"" : "\"") + std::string(lead, 'x') + e + e + "y\"";
  }
  text += "]";
  const auto strict = parse(text);
  ASSERT_TRUE(strict);
  const std::string written = write(*strict);
  const auto document = Document::parse(text);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->write(), written);
  for (const size_t piece : {size_t{1}, size_t{5}, size_t{64}}) {
    std::string window, pieces;
    document->write_in_pieces(window, piece, [&](std::string_view p) { pieces.append(p); });
    EXPECT_EQ(pieces, written) << piece;
  }
}

// A document holds its own text and positions: the text it was read from may change or go, and
// documents read after it on the same thread take nothing of it.
TEST(JsonDocument, OwnsItsTextAndPositions) {
  std::string text = R"({"b":[1,2,{"d":"\u00e9"}],"a":"x"})";
  const std::string expected = R"({"a":"x","b":[1,2,{"d":"é"}]})";
  auto first = Document::parse(text);
  ASSERT_TRUE(first);
  text.assign(text.size(), ' ');
  for (int i = 0; i < 3; ++i) {
    auto later = Document::parse(std::string_view(R"([{"z":0,"y":"\n"},"later"])"));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->write(), R"([{"y":"\n","z":0},"later"])");
  }
  EXPECT_EQ(first->write(), expected);

  // A received body is kept without a copy; a refused one is left to the caller for a second reading.
  PaddedBuffer body(std::string_view(R"({"b":1,"a":2})"));
  auto taken = Document::parse_padded(std::move(body));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->write(), R"({"a":2,"b":1})");
  PaddedBuffer refused(std::string_view("[1,"));
  EXPECT_EQ(outcome(Document::parse_padded(std::move(refused))),
            "EOF while parsing a value at line 1 column 3");
  EXPECT_EQ(refused, "[1,");
}

// A number the index does not take on trust (wider than 64 bits, far outside 10^±300) is read by the
// strict reader on its own: the text around it stays with the index, so a large answer is still
// written in pieces rather than held whole as a value, the written text is the strict reader's byte for
// byte, and a number no double holds is refused in the strict reader's words.
TEST(JsonDocument, ReadsAnUnusualNumberAloneAndTheRestThroughTheIndex) {
  const char* numbers[] = {"1234567890123456789012345",
                           "-1234567890123456789012345",
                           "1e-320",
                           "-1e-320",
                           "0e-100000",
                           "1e-400",
                           "1.5e300",
                           "123456789012345678901.5e-5",
                           "0.0000000000000000000000000000000000001e-290"};
  for (const char* n : numbers) {
    std::string text = R"({"data":[)";
    for (int i = 0; i < 400; ++i) {
      if (i) text += ',';
      text += fmt::format(R"({{"z":{},"id":{},"a":"row {}"}})", i == 200 ? n : "1", i, i);
    }
    text += fmt::format(R"(],"last":{} }})", n);
    expect_same_as_the_strict_reader(text, n);
    const auto strict = parse(text);
    ASSERT_TRUE(strict) << n;
    const std::string written = write(*strict);
    auto document = Document::parse(text);
    ASSERT_TRUE(document) << n;
    std::string window, pieces;
    size_t count = 0;
    document->write_in_pieces(window, 256, [&](std::string_view piece) {
      pieces.append(piece);
      ++count;
    });
    EXPECT_EQ(pieces, written) << n;
    EXPECT_GT(count, written.size() / 512) << n << ": written whole, as a value read by the strict reader";
    ASSERT_TRUE(document->narrow_to_member("last")) << n;
    EXPECT_EQ(document->write(), write((*strict)["last"])) << n;
  }
  // A number no double holds fails the whole text, in the strict reader's sentence and place.
  for (const char* refused : {"[1,2,1e400,3]", R"({"b":[1,{"a":-1e309}]})", "[1, 2, 3e+99999 ]"}) {
    expect_same_as_the_strict_reader(refused, refused);
    EXPECT_FALSE(Document::parse(std::string_view(refused))) << refused;
  }
}

TEST(JsonDocument, NarrowsToAMemberAndAnswersThroughTheRecordWriter) {
  struct Case {
    const char* text;
    bool narrowed;
    const char* written;
  };
  const Case cases[] = {
      {R"({"meta":2,"data":{"z":1,"a":[true,null]}})", true, R"({"a":[true,null],"z":1})"},
      {R"({"data":1,"data":{"b":2}})", true, R"({"b":2})"},
      {R"({"x":1})", false, R"({"x":1})"},
      {R"([{"data":1}])", false, R"([{"data":1}])"},
      {R"({"data":18446744073709551616})", true, "1.8446744073709552e19"},
  };
  for (const auto& c : cases) {
    auto d = Document::parse(std::string_view(c.text));
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(d->narrow_to_member("data"), c.narrowed) << c.text;
    EXPECT_EQ(records::to_text(*d), c.written) << c.text;
    EXPECT_EQ(write(records::to_value(*d)), c.written) << c.text;
  }
  EXPECT_EQ(Document().write(), "null");
  EXPECT_EQ(Document::from_json(*parse(R"({"b":1,"a":2})")).write(), R"({"a":2,"b":1})");
}

// The text a value came as, for a reader that takes only what it needs: its own bytes, unsorted and
// with repeated keys, for a whole text or a member; none for a value held whole.
TEST(JsonDocument, GivesTheTextItsValueCameAs) {
  struct Case {
    const char* text;
    const char* member;  // narrowed to it first, when given
    const char* read;
  };
  const Case cases[] = {
      {R"( {"b":1,"a":[2, 3],"b":"é"} )", nullptr, R"({"b":1,"a":[2, 3],"b":"é"})"},
      {R"({"meta":2,"data":[ {"z":1,"a":{}} ] ,"n":null})", "data", R"([ {"z":1,"a":{}} ])"},
      {R"({"data":"x","data": "y" })", "data", R"("y")"},
      {R"({"data":-1.5e3})", "data", "-1.5e3"},
      {R"({"n":123456789012345678901234567890,"data":[1, 123456789012345678901234567890]})", "data",
       "[1, 123456789012345678901234567890]"},
  };
  for (const auto& c : cases) {
    auto d = Document::parse(std::string_view(c.text));
    ASSERT_TRUE(d) << c.text;
    if (c.member) {
      ASSERT_TRUE(d->narrow_to_member(c.member)) << c.text;
    }
    EXPECT_EQ(d->text_read(), std::optional<std::string_view>(c.read)) << c.text;
  }
  EXPECT_FALSE(Document().text_read());
  EXPECT_FALSE(Document::from_json(Json::array()).text_read());
}

// A reader over the document steps over each element by the document's positions and must stand
// where reading the element through stands: after a short row, a row of far more tokens than the
// index keeps the end of, brackets inside strings, and containers nested deep.
TEST(JsonDocument, ItsReaderStepsOverEveryElementWhereReadingItThroughEnds) {
  std::string long_row = R"({"cells":[)";
  for (int i = 0; i < 200; ++i) long_row += fmt::format(R"({}{{"k{}":[{}, "]}}[{{"]}})", i ? "," : "", i, i);
  long_row += R"(],"tail":{"x":[[[]]]}})";
  const std::string texts[] = {
      R"([{"a":1},[2,3],{"b":"]"},4])",
      "[" + long_row + R"(,{"after":true},)" + long_row + "]",
      R"({"rows":[[[[[[[[[[1]]]]]]]]],{"z":[{}]}],"n":2})",
  };
  for (const auto& text : texts) {
    auto d = Document::parse(std::string_view(text));
    ASSERT_TRUE(d) << text;
    const auto ends_of_elements = [](TextReader& reader, std::vector<size_t>& ends) {
      if (reader.peek() == Kind::Object) {
        bool first = true, more = true;
        std::string_view key;
        std::string scratch;
        if (!reader.begin_object() || !reader.next_key(first, more, key, scratch)) return false;
      }
      bool first = true, more = true;
      if (!reader.begin_array()) return false;
      while (reader.next_element(first, more) && more) {
        if (!reader.skip_value()) return false;
        ends.push_back(reader.offset());
      }
      return !reader.failed();
    };
    std::vector<size_t> through, stepped;
    TextReader plain(*d->text_read());
    ASSERT_TRUE(ends_of_elements(plain, through)) << plain.error();
    EXPECT_EQ(d->read_text([&](TextReader& reader) { return ends_of_elements(reader, stepped); }),
              std::optional<bool>(true));
    EXPECT_EQ(stepped, through) << text;
  }
}

}  // namespace
}  // namespace vantrel::json
