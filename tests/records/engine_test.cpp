/*
 * Declares small sample records with the record macros and runs them through both readers and both
 * writers. from_text works on raw text and reports a line and column, while from_value works on an
 * already parsed Json and reports the bare message. to_text writes fields in declaration order,
 * whereas to_value builds a Json whose keys come out sorted. The tests cover failures first, then
 * defaults, lenient numbers, the array form, flattening and depth, and finally writing. Expected
 * strings are compared byte for byte, so a change of wording or position shows up here.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "records/engine.hpp"

namespace vantrel::records {
namespace sample {

enum class Tone { Warm, Cool, Neutral };
// The order of the pairs is also the order in which the "expected one of" message lists the names.
VANTREL_ENUM(Tone, "Tone", {Tone::Warm, "warm"}, {Tone::Cool, "cool"}, {Tone::Neutral, "neutral"})

struct Inner {
  int64_t n = 0;
};
// n has no default, so an inner object that is present but empty fails with a missing field, while
// a missing inner is simply none.
VANTREL_RECORD(Inner, "Inner", field("n", &R::n))

struct Sample {
  // The one field whose absence fails the object form. The others are optional or have a default.
  std::string name;
  int64_t count = 0;
  // Narrower than the other integers so that range checks can be seen: -1 is refused as an invalid
  // value for u32, not as a wrong type.
  uint32_t small = 0;
  double ratio = 0;
  bool active = false;
  std::optional<std::string> note;
  // Left out of the written text when it has no value, unlike note, which is then written as null.
  std::optional<std::string> hidden;
  std::vector<int64_t> ids;
  std::map<std::string, int64_t> tally;
  Json extra;
  std::optional<Inner> inner;
  Tone tone = Tone::Warm;
  // Zero here but 100 as the reader's default. A Sample built in code writes 0, while one read
  // from text without the key holds 100.
  int64_t limit = 0;
  std::optional<double> amount;
  std::optional<int64_t> score;
  // Read and written under a key that differs from the member's name, with a second spelling
  // accepted on reading only.
  std::string owner;
};
// The order of these entries decides the order of the written keys. Inside the macro, R stands for
// the record being described.
VANTREL_RECORD(Sample, "Sample",
               field("name", &R::name),
               field("count", &R::count).or_default(),
               field("small", &R::small).or_default(),
               field("ratio", &R::ratio).or_default(),
               field("active", &R::active).or_default(),
               field("note", &R::note),
               field("hidden", &R::hidden).omit_none(),
               field("ids", &R::ids).or_default(),
               field("tally", &R::tally).or_default(),
               field("extra", &R::extra).or_default(),
               field("inner", &R::inner),
               field("tone", &R::tone).or_default(),
               field("limit", &R::limit).or_default(100),
               field("amount", &R::amount).lenient(),
               field("score", &R::score).lenient(),
               field("ownerAccountId", &R::owner).alias("owner_account_id").or_default())

struct Pair {
  std::string a;
  std::optional<int64_t> b;
};
// b may be missing from an object, but without or_default it still has to be present in an array.
VANTREL_RECORD(Pair, "Pair", field("a", &R::a), field("b", &R::b))

struct Defaults {
  int64_t x = 0;
  int64_t y = 0;
};
// Both fields have defaults, so even an empty array is enough. The second default differs from the
// member's initial value to show which of the two is used.
VANTREL_RECORD(Defaults, "Defaults", field("x", &R::x).or_default(), field("y", &R::y).or_default(7))

struct One {
  std::string data;
};
// The quoted name, not the C++ type name, is what error messages print, so failures here say
// "struct Data".
VANTREL_RECORD(One, "Data", field("data", &R::data))

struct Session {
  std::string accessToken;
  int64_t expiresIn = 0;
};
VANTREL_RECORD(Session, "SessionPair", field("accessToken", &R::accessToken), field("expiresIn", &R::expiresIn))

struct WithAccount {
  Json account;
  Session session;
};
// flatten puts the session's keys beside account in the same object instead of under a "session"
// key. Such a record has no array form.
VANTREL_RECORD(WithAccount, "PairWithAccount", field("account", &R::account), field("session", &R::session).flatten())

struct Loose {
  std::string id;
  std::map<std::string, Json> rest;
};
// Here the flattened part is a map, so it collects whatever keys the declared fields do not claim.
VANTREL_RECORD(Loose, "Loose", field("id", &R::id), field("rest", &R::rest).flatten())

}  // namespace sample

namespace {

using namespace sample;

// Both readers over the same text: the text reader sees it directly, the value reader after a parse.
template <class T>
std::pair<std::string, std::string> both(std::string_view text) {
  auto t = from_text<T>(text);
  std::string a = t ? "ok" : t.error().message;
  // Text the parser refuses never reaches the value reader, and the second result is then
  // "unparsable".
  auto v = json::parse(text);
  std::string b = !v ? "unparsable" : (from_value<T>(*v) ? "ok" : from_value<T>(*v).error().message);
  return {a, b};
}

TEST(RecordRead, FailureTextsOfBothReaders) {
  struct Case { const char* text; const char* text_error; const char* value_error; };
  // Positions point at where the reader stopped. In {"name":1} the bad value is column 9, and a
  // missing field is reported at the closing brace. A repeated "name" fails only in the text
  // reader, because the parsed value holds that key once. The main key and its alias are two
  // different keys in the parsed value, so both readers see that clash and report it under the
  // main name.
  const Case cases[] = {
      {R"({})", "missing field `name` at line 1 column 2", "missing field `name`"},
      {R"({"name":"a","name":"a"})", "duplicate field `name` at line 1 column 19", "ok"},
      {R"({"name":"a","ownerAccountId":"x","owner_account_id":"y"})",
       "duplicate field `ownerAccountId` at line 1 column 52", "duplicate field `ownerAccountId`"},
      {R"({"name":1})", "invalid type: integer `1`, expected a string at line 1 column 9", "invalid type: integer `1`, expected a string"},
      {R"({"name":"a","count":1.0})", "invalid type: floating point `1.0`, expected i64 at line 1 column 23",
       "invalid type: floating point `1.0`, expected i64"},
      {R"({"name":"a","count":"12"})", "invalid type: string \"12\", expected i64 at line 1 column 24",
       "invalid type: string \"12\", expected i64"},
      {R"({"name":"a","count":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 39",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"name":"a","small":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 22",
       "invalid value: integer `-1`, expected u32"},
      {R"({"name":"a","count":null})", "invalid type: null, expected i64 at line 1 column 24", "invalid type: null, expected i64"},
      {R"({"name":"a","active":1})", "invalid type: integer `1`, expected a boolean at line 1 column 22",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"name":"a","ids":{}})", "invalid type: map, expected a sequence at line 1 column 19", "invalid type: map, expected a sequence"},
      {R"({"name":"a","ids":[1,"x"]})", "invalid type: string \"x\", expected i64 at line 1 column 24",
       "invalid type: string \"x\", expected i64"},
      {R"({"name":"a","tally":[]})", "invalid type: sequence, expected a map at line 1 column 21", "invalid type: sequence, expected a map"},
      {R"({"name":"a","inner":{}})", "missing field `n` at line 1 column 22", "missing field `n`"},
      {R"({"name":"a","inner":7})", "invalid type: integer `7`, expected struct Inner at line 1 column 21",
       "invalid type: integer `7`, expected struct Inner"},
      {R"({"name":"a","tone":"hot"})", "unknown variant `hot`, expected one of `warm`, `cool`, `neutral` at line 1 column 24",
       "unknown variant `hot`, expected one of `warm`, `cool`, `neutral`"},
      {R"({"name":"a","unknown":[1,{"deep":[]}],"unknown":2})", "ok", "ok"},
      {R"({"Name":"a"})", "missing field `name` at line 1 column 12", "missing field `name`"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3", "invalid type: string \"x\", expected struct Sample"},
      {R"(null)", "invalid type: null, expected struct Sample at line 1 column 4", "invalid type: null, expected struct Sample"},
      {R"({"name":"a"} x)", "trailing characters at line 1 column 14", "unparsable"},
  };
  for (const auto& c : cases) {
    auto [t, v] = both<Sample>(c.text);
    EXPECT_EQ(t, c.text_error) << c.text;
    EXPECT_EQ(v, c.value_error) << c.text;
  }
}

TEST(RecordRead, SettlesMissingFieldsByTheirRules) {
  // Covers three ways to settle a field in one text: an explicit null for note, the alias for
  // owner, and plain absence for most of the rest.
  auto r = from_text<Sample>(R"({"name":"a","hidden":"h","note":null,"owner_account_id":"o"})");
  ASSERT_TRUE(r) << r.error().message;
  // The value comes from or_default(100), not from the member's initial 0.
  EXPECT_EQ(r->limit, 100);
  EXPECT_EQ(r->count, 0);
  EXPECT_FALSE(r->note);
  EXPECT_EQ(r->hidden, "h");
  EXPECT_TRUE(r->extra.is_null());
  EXPECT_EQ(r->owner, "o");
  EXPECT_EQ(r->tone, Tone::Warm);
}

TEST(RecordRead, LenientNumbers) {
  struct Case { const char* amount; std::optional<double> f; std::optional<int64_t> i; };
  // Text is trimmed, including the non-breaking space, and may have a plus sign, an exponent or a
  // bare leading or trailing point. Commas, hex, underscores and inner spaces give none. The
  // integer is cut toward zero, so "12.7" gives 12 and -0.5 gives 0, and it is held to the int64
  // range, so 1e19 gives INT64_MAX. Booleans, objects and null give none instead of failing the
  // record.
  const Case cases[] = {
      {R"(" 12.5 ")", 12.5, 12},  {R"("12,5")", std::nullopt, std::nullopt}, {R"("12.7")", 12.7, 12},
      {"true", std::nullopt, std::nullopt}, {R"({"a":[1]})", std::nullopt, std::nullopt}, {"null", std::nullopt, std::nullopt},
      {"42", 42.0, 42}, {"-0.5", -0.5, 0}, {"1e19", 1e19, INT64_MAX}, {"-1e19", -1e19, INT64_MIN},
      {"18446744073709551615", 18446744073709551616.0, INT64_MAX}, {R"("99999999999999999999")", 1e20, INT64_MAX},
      {R"("007")", 7.0, 7}, {R"("1e3")", 1000.0, 1000}, {R"("\u00a0+42\n")", 42.0, 42}, {R"("-INF")", -INFINITY, INT64_MIN},
      {R"("")", std::nullopt, std::nullopt}, {R"("+")", std::nullopt, std::nullopt}, {R"(".")", std::nullopt, std::nullopt},
      {R"("0x10")", std::nullopt, std::nullopt}, {R"("1_000")", std::nullopt, std::nullopt}, {R"("1 0")", std::nullopt, std::nullopt},
      {R"("+-1")", std::nullopt, std::nullopt}, {R"("5.")", 5.0, 5}, {R"(".5")", 0.5, 0},
  };
  for (const auto& c : cases) {
    // The same token goes into both fields, so each row checks the floating and the integer result
    // together.
    const std::string text = std::string(R"({"name":"a","amount":)") + c.amount + R"(,"score":)" + c.amount + "}";
    // Pass 0 uses the text reader and pass 1 the value reader. Both must agree on each row.
    for (int reader = 0; reader < 2; ++reader) {
      auto r = reader == 0 ? from_text<Sample>(text) : from_value<Sample>(*json::parse(text));
      ASSERT_TRUE(r) << text << " " << r.error().message;
      EXPECT_EQ(r->amount, c.f) << text;
      EXPECT_EQ(r->score, c.i) << text;
    }
  }
  // Kept out of the table because NaN never equals itself, so EXPECT_EQ could not match it. The
  // integer field turns it into 0.
  auto nan = from_text<Sample>(R"({"name":"a","amount":"NaN","score":"nan"})");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan->amount));
  EXPECT_EQ(nan->score, 0);
  auto absent = from_text<Sample>(R"({"name":"a"})");
  EXPECT_FALSE(absent->amount);
  EXPECT_FALSE(absent->score);
  // Leniency covers values of the wrong kind, not broken JSON: an unfinished list still fails the
  // whole read.
  EXPECT_EQ(from_text<Sample>(R"({"name":"a","amount":[)").error().message, "EOF while parsing a list at line 1 column 22");
}

TEST(RecordRead, ArrayForm) {
  struct Case { const char* text; const char* text_error; const char* value_error; };
  // The two readers notice a surplus element differently. The text reader takes the one element it
  // needs and stops at "y", column 6, while the value reader sees the array's full length and
  // reports 2.
  const Case cases[] = {
      {R"([])", "invalid length 0, expected struct Data with 1 element at line 1 column 2",
       "invalid length 0, expected struct Data with 1 element"},
      {R"(["x"])", "ok", "ok"},
      {R"(["x","y"])", "trailing characters at line 1 column 6", "invalid length 2, expected fewer elements in array"},
      {R"(["x",])", "trailing comma at line 1 column 6", "unparsable"},
  };
  for (const auto& c : cases) {
    auto [t, v] = both<One>(c.text);
    EXPECT_EQ(t, c.text_error) << c.text;
    EXPECT_EQ(v, c.value_error) << c.text;
  }
  // An optional field without a default is required in the array form.
  EXPECT_EQ(from_text<Pair>(R"(["a"])").error().message, "invalid length 1, expected struct Pair with 2 elements at line 1 column 5");
  // An explicit null fills the place that the shorter array left out.
  EXPECT_TRUE(from_text<Pair>(R"(["a",null])"));
  // Defaulted fields fill a short array.
  auto d = from_text<Defaults>("[]");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->y, 7);
  // Elements are matched by position, so a single one goes to x and y would keep its default.
  EXPECT_EQ(from_text<Defaults>("[3]")->x, 3);
}

TEST(RecordRead, FlattenedParts) {
  struct Case { const char* text; const char* error; };
  // Keys of the flattened part are checked once the whole object has been read. The repeated
  // accessToken is therefore reported at the closing brace, column 64, and not at the second key.
  // An unknown key is still ignored.
  const Case cases[] = {
      {R"({"account":null,"accessToken":"a","expiresIn":5,"other":1})", "ok"},
      {R"({"accessToken":"a","expiresIn":5})", "missing field `account` at line 1 column 33"},
      {R"({"account":{},"accessToken":"a"})", "missing field `expiresIn` at line 1 column 32"},
      {R"({"account":{},"accessToken":"a","accessToken":"b","expiresIn":1})", "duplicate field `accessToken` at line 1 column 64"},
      {R"([null,"a",1])", "invalid type: sequence, expected struct PairWithAccount at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = from_text<WithAccount>(c.text);
    EXPECT_EQ(r ? "ok" : r.error().message, c.error) << c.text;
  }
  auto loose = from_text<Loose>(R"({"z":1,"id":"x","a":[true],"z":2})");
  ASSERT_TRUE(loose);
  // Sorted by key, so id lands between a and z. The text writer puts the declared id first and the
  // collected keys after it. In both, the repeated z keeps its later value, 2.
  EXPECT_EQ(json::write(to_value(*loose)), R"({"a":[true],"id":"x","z":2})");
  EXPECT_EQ(to_text(*loose), R"({"id":"x","a":[true],"z":2})");
}

TEST(RecordRead, DepthIsCountedThroughRecordsAndValues) {
  // Puts the given number of nested arrays inside the record's own object, so the total depth is
  // one more than the argument.
  auto nested = [](int levels) {
    return std::string(R"({"name":"a","extra":)") + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  EXPECT_TRUE(from_text<Sample>(nested(126)));
  // The record plus 126 arrays makes 127 levels and passes. One more array fails at its opening
  // bracket: 20 characters of prefix plus 127 brackets gives column 147.
  EXPECT_EQ(from_text<Sample>(nested(127)).error().message, "recursion limit exceeded at line 1 column 147");
  // A skipped value is not counted.
  const std::string skipped = std::string(R"({"name":"a","zzz":)") + std::string(5000, '[') + std::string(5000, ']') + "}";
  EXPECT_TRUE(from_text<Sample>(skipped));
}

TEST(RecordWrite, DeclarationOrderAndOmitRules) {
  // Fields are set out of declaration order, and map and object keys out of sorted order, so the
  // expected text can only come from the writer's own ordering.
  Sample s;
  s.name = "n";
  s.extra = Json::object({{"b", 1}, {"a", 2}});
  s.tally = {{"y", 2}, {"x", 1}};
  s.tone = Tone::Cool;
  // A whole number in a double field is written as 1.0, which keeps it a floating point number
  // when read again.
  s.ratio = 1;
  const std::string expected =
      R"({"name":"n","count":0,"small":0,"ratio":1.0,"active":false,"note":null,"ids":[],"tally":{"x":1,"y":2},)"
      R"("extra":{"a":2,"b":1},"inner":null,"tone":"cool","limit":0,"amount":null,"score":null,"ownerAccountId":""})";
  EXPECT_EQ(to_text(s), expected);
  // An empty string is still a value, so the key appears. Only a missing value leaves it out.
  s.hidden = "";
  EXPECT_NE(to_text(s).find(R"("hidden":"")"), std::string::npos);
}

TEST(RecordWrite, RoundTripsBothWays) {
  // Gives keys in declaration order and a value for each field, hidden included. Otherwise the
  // text comparison below could not hold.
  const std::string text =
      R"({"name":"n","count":-3,"small":4,"ratio":0.5,"active":true,"note":"x","hidden":"h","ids":[1,2],)"
      R"("tally":{"a":1},"extra":[1,{"k":null}],"inner":{"n":9},"tone":"neutral","limit":5,"amount":1.5,)"
      R"("score":2,"ownerAccountId":"o"})";
  auto r = from_text<Sample>(text);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(to_text(*r), text);
  const Json value = to_value(*r);
  auto again = from_value<Sample>(value);
  ASSERT_TRUE(again);
  EXPECT_EQ(to_value(*again), value);
  // The value form starts with "active" and then "amount", which shows sorted keys where the text
  // form starts with "name".
  EXPECT_EQ(json::write(value).substr(0, 20), R"({"active":true,"amou)");
}

// Long lists and maps come out byte for byte as their elements written one by one, however the
// elements' sizes differ from the first one's.
TEST(RecordWrite, LongListsAndMapsAsTheirElementsWrittenAlone) {
  struct Case {
    const char* name;
    std::vector<Pair> items;
  };
  // size_of(i) sets the length of element i's string, and its number is i itself, so a lost or
  // swapped element changes the text.
  auto grown = [](size_t count, auto size_of) {
    std::vector<Pair> items;
    for (size_t i = 0; i < count; ++i)
      items.push_back({std::string(size_of(i), 'x'), static_cast<int64_t>(i)});
    return items;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"one", {{"only", std::nullopt}}},
      {"later ones longer", grown(300, [](size_t i) { return i * 7; })},
      {"first one longest", grown(300, [](size_t i) { return i == 0 ? size_t{5000} : i % 3; })},
      {"all alike", grown(500, [](size_t) { return size_t{40}; })},
      // Guessed from the first element alone, the rest would take hundreds of gigabytes.
      {"one huge first among very many",
       grown(200'000, [](size_t i) { return i == 0 ? size_t{1} << 20 : size_t{0}; })},
  };
  for (const auto& c : cases) {
    // The expected texts are put together by hand from single-element writes, which gives a
    // reference that does not pass through the list and map writers under test.
    std::string list = "[", map = "{";
    std::map<std::string, Pair> keyed;
    for (size_t i = 0; i < c.items.size(); ++i) {
      // Key lengths vary as well: index 3 gives "kyyy3" and index 50 gives "k50". Ending in the
      // index keeps the keys distinct.
      const std::string key = "k" + std::string(i % 50, 'y') + std::to_string(i);
      keyed[key] = c.items[i];
      list += (i ? "," : "") + to_text(c.items[i]);
    }
    // Walks the sorted map, not the item list, because the writer follows map order and "k50"
    // comes before "kyyy3".
    for (const auto& [k, x] : keyed) {
      // A size above 1 means an entry already follows the opening brace, so a comma is due.
      if (map.size() > 1) map += ',';
      json::append_string(map, k);
      map += ':' + to_text(x);
    }
    list += ']';
    map += '}';
    EXPECT_EQ(to_text(c.items), list) << c.name;
    EXPECT_EQ(to_text(keyed), map) << c.name;
    // An empty list between two full ones checks that nothing carries over from one inner list to
    // the next.
    const std::vector<std::vector<Pair>> nested = {c.items, {}, c.items};
    EXPECT_EQ(to_text(nested), "[" + list + ",[]," + list + "]") << c.name;
  }
}

}  // namespace
}  // namespace vantrel::records
