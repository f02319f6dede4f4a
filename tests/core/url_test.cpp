/*
 * Checks how request paths are put together, from escaping single values to whole routes with
 * placeholders and query pairs. Values are escaped by where they stand, since a path segment may
 * hold characters that a query value may not. A Route also carries a failure: a blank value makes
 * text() return a sentence instead of a path. The tests pin both the escaped text and those
 * sentences.
 */
#include "core/url.hpp"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(EncodePathSegment, KeepsWhatASegmentMayHoldAndEscapesTheRest) {
  struct Case {
    std::string input;
    const char* encoded;
  };
  // The segments "." and ".." are escaped although dots stay plain in "a.b" and "...". Escaping
  // works on bytes, so the two bytes of U+00E9 give two escapes. The string with a zero byte needs
  // its length given, or it would end at "a".
  const Case cases[] = {
      {"123", "123"},
      {"table:facility:list", "table:facility:list"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"!$&'()*+,;=:@", "!$&'()*+,;=:@"},
      {"a/b", "a%2Fb"},
      {"a?b", "a%3Fb"},
      {"a#b", "a%23b"},
      {"100%", "100%25"},
      {"a b", "a%20b"},
      {"\"quoted\"", "%22quoted%22"},
      {"<>[]{}|\\^`", "%3C%3E%5B%5D%7B%7D%7C%5C%5E%60"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {"a.b", "a.b"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {std::string("a\0b", 3), "a%00b"},
      {"\t\r\n\x7F", "%09%0D%0A%7F"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_path_segment(c.input), c.encoded) << c.input;
}

TEST(EncodeQueryValue, EscapesEverythingButUnreserved) {
  struct Case {
    const char* input;
    const char* encoded;
  };
  // Stricter than a path segment: "+", "&", "=" and ":" are escaped here but kept there.
  const Case cases[] = {
      {"abc-._~09", "abc-._~09"},
      {"a b", "a%20b"},
      {"a+b", "a%2Bb"},
      {"a&b=c", "a%26b%3Dc"},
      {"table:facility:list", "table%3Afacility%3Alist"},
      {"50%", "50%25"},
      {"\xC3\xA9", "%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_query_value(c.input), c.encoded) << c.input;
}

TEST(PathWithQuery, JoinsPartsAsGiven) {
  EXPECT_EQ(path_with_query("v1/deals", {}), "v1/deals");
  // The parts are joined without escaping, so they must arrive already encoded.
  EXPECT_EQ(path_with_query("v1/deals", {"limit=50", "offset=0"}), "v1/deals?limit=50&offset=0");
}

TEST(Route, FillsPlaceholdersWithEncodedValues) {
  EXPECT_EQ(route("v1/me").text(), "v1/me");
  EXPECT_EQ(route("v1/boards/{}/rows", route_id("board", "b-1")).text(), "v1/boards/b-1/rows");
  EXPECT_EQ(route("v1/definitions/{}/rows/{}/transition", route_key("definition", "table:facility:list"), 42)
                .text(),
            "v1/definitions/table:facility:list/rows/42/transition");
  // The slash becomes %2F, so the value stays within its one segment. The dots stay plain because
  // the segment as a whole is not "..".
  EXPECT_EQ(route("v1/boards/{}", route_id("board", "../admin")).text(), "v1/boards/..%2Fadmin");
  EXPECT_EQ(route("v1/boards/{}", route_id("board", "..")).text(), "v1/boards/%2E%2E");
  EXPECT_EQ(route("v1/tasks/{}", std::int64_t{-7}).text(), "v1/tasks/-7");
}

TEST(Route, AppendsQueryPairsInOrder) {
  std::optional<std::uint32_t> absent;
  std::optional<std::string> search = "a b&c";
  // An empty optional leaves its pair out, while an empty string, as in the last check, keeps
  // "q=".
  auto r =
      route("v1/deals").query("limit", 50).query("offset", absent).query("search", search).query("all", true);
  EXPECT_EQ(r.text(), "v1/deals?limit=50&search=a%20b%26c&all=true");
  EXPECT_EQ(r.path(), "v1/deals");
  EXPECT_EQ(route("v1/deals").query("q", "").text(), "v1/deals?q=");
}

TEST(Route, RefusesABlankValueWhereverItStands) {
  struct Case {
    Route route;
    const char* failure;
  };
  // Blank means empty or white space alone, including U+00A0 and U+3000. route_id and route_key
  // build the sentence from the given noun, while route_text brings its own. A blank value in a
  // later placeholder is found too, and a query added afterwards doesn't clear the failure.
  const Case cases[] = {
      {route("v1/boards/{}/rows", route_id("board", "")), "That board id is empty."},
      {route("v1/boards/{}/rows", route_id("board", " \t\n")), "That board id is empty."},
      {route("v1/boards/{}/rows", route_id("board", "\xC2\xA0\xE3\x80\x80")), "That board id is empty."},
      {route("v1/definitions/{}/rows/{}", route_key("definition", "deals"), route_id("row", " ")),
       "That row id is empty."},
      {route("v1/definitions/{}", route_key("definition", "")).query("limit", 5),
       "That definition key is empty."},
      {route("v1/files/{}", route_text("", "Pick a file first.")), "Pick a file first."},
  };
  for (const auto& c : cases) {
    // Building a route with a blank value succeeds; the failure shows in ok() and text().
    EXPECT_FALSE(c.route.ok()) << c.failure;
    ASSERT_FALSE(c.route.text().has_value()) << c.failure;
    EXPECT_EQ(c.route.text().error().message, c.failure);
  }
}

TEST(Route, AnUnreservedOnlyValueKeepsOnlyLettersDigitsAndFourMarks) {
  // The four marks are "-", ".", "_" and "~". Characters a segment may normally hold, such as ":"
  // and "@", are escaped here as well.
  EXPECT_EQ(route("v1/x/{}", unreserved_only(route_id("row", "a:b@c!d=e+f~g_h-i.j"))).text(),
            "v1/x/a%3Ab%40c%21d%3De%2Bf~g_h-i.j");
  EXPECT_EQ(route("v1/x/{}", unreserved_only(route_id("row", "\xC3\xA9 /"))).text(), "v1/x/%C3%A9%20%2F");
  // Dots are unreserved, yet a segment of just ".." is still escaped.
  EXPECT_EQ(route("v1/x/{}", unreserved_only(route_id("row", ".."))).text(), "v1/x/%2E%2E");
  EXPECT_EQ(route("v1/x/{}", unreserved_only(route_id("row", " "))).text().error().message,
            "That row id is empty.");
}

TEST(Route, ValuesThatOnlyLookBlankAreNot) {
  // The blank check does not trim: the spaces around "x" are sent as %20. A lone lead byte and a
  // zero byte are not white space, so both are accepted and escaped.
  EXPECT_EQ(route("v1/boards/{}", route_id("board", " x ")).text(), "v1/boards/%20x%20");
  EXPECT_EQ(route("v1/boards/{}", route_id("board", "\xC2")).text(), "v1/boards/%C2");
  EXPECT_EQ(route("v1/boards/{}", route_id("board", std::string("\0", 1))).text(), "v1/boards/%00");
}

}  // namespace
}  // namespace vantrel
