/*
 * Checks the calls that write and read rows of a definition, with a fake server recording what is
 * sent. Bulk writes are cut into batches sent in order, their answers are folded together by
 * merge_batch_answers, and the first failure ends the run. An undo group, when given, travels as a
 * header on each batch. Further tests cover row paths and record actions, the Json helpers that
 * turn values into text and lists, and the lookup of the board for a record kind.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "api/relay.hpp"
#include "core/json/reader.hpp"
#include "core/json/values.hpp"
#include "core/json/write.hpp"
#include "features/definitions/batch_answers.hpp"
#include "features/definitions/bulk_writes.hpp"
#include "features/definitions/record_actions.hpp"
#include "features/definitions/library_root.hpp"
#include "pages_fixture.hpp"

namespace vantrel::features::definitions::testing {
namespace {

using vantrel::testing::parsed;

std::vector<records::RowCells> rows(int n) {
  // Id and cell both carry the row's index, so a batch shows which rows it was cut from.
  std::vector<records::RowCells> out;
  for (int i = 0; i < n; ++i) out.push_back({std::to_string(i), {{"a", Json(i)}}});
  return out;
}

std::size_t listed(const RecordedRequest& r, const char* member) {
  return parsed(r.body)[member].size();
}

TEST_F(PagesTest, CellWritesGoInBatchesOfAThousandInTheirUndoGroup) {
  // The first reply serves two requests and the next one the third. Adding 1000, 1000 and 500
  // gives n as 2500, while m, present only in the last answer, is dropped.
  fake.on("PATCH", "/v1/definitions/deals/cells")
      .reply(200, R"({"data":{"n":1000,"ids":[]}})")
      .times(2)
      .reply(200, R"({"data":{"n":500,"ids":["x"],"m":1}})");
  const auto all = rows(2500);
  auto answer = api::run_in_undo_group(std::string_view("g"), [&](api::RequestOptions options) {
    return set_many_definition_cells(env.app, "deals", all, options);
  });
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(json::write(*answer), R"({"data":{"ids":["x"],"n":2500}})");
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 3u);
  const std::size_t sizes[] = {1000, 1000, 500};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(listed(sent[i], "rows"), sizes[i]);
    EXPECT_EQ(sent[i].headers.find("X-Undo-Group").value_or(""), "g");
  }
  // The third batch must begin at row 2000, which proves that no row is skipped or sent twice at a
  // boundary.
  EXPECT_EQ(parsed(sent[2].body)["rows"][0], parsed(R"({"id":"2000","cells":{"a":2000}})"));

  fake.clear_requests();
  // The third batch fails after two were stored. The error has to tell how many rows were saved,
  // since those are not taken back.
  fake.on("PATCH", "/v1/definitions/deals/cells").reply(200, "{}").times(2).reply(500);
  answer = set_many_definition_cells(env.app, "deals", all);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().message.starts_with("2000 of 2500 rows were saved before the rest stopped — "))
      << answer.error().message;
  // Without request options no undo header is sent.
  EXPECT_FALSE(fake.requests()[0].headers.contains("X-Undo-Group"));

  fake.clear_requests();
  // When the very first batch fails nothing has been saved, so the server's message is passed on
  // without a count, and no second batch is tried.
  fake.on("PATCH", "/v1/definitions/deals/cells").reply(422, R"({"error":{"message":"No."}})");
  answer = set_many_definition_cells(env.app, "deals", all);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "No.");
  EXPECT_EQ(fake.requests().size(), 1u);

  fake.clear_requests();
  fake.on("PATCH", "/v1/definitions/deals/cells").reply(200, R"({"data":1})");
  // An empty list of rows still sends one request with an empty list, so the caller gets a real
  // answer from the server.
  answer = set_many_definition_cells(env.app, "deals", {});
  ASSERT_TRUE(answer);
  EXPECT_EQ(fake.last_request()->body, R"({"rows":[]})");
}

TEST_F(PagesTest, GroupRowsGoInBatchesOfAHundred) {
  std::vector<std::string> ids;
  for (int i = 0; i < 250; ++i) ids.push_back(std::to_string(i));
  // This one reply answers all three batches, so the sum is 300 although only 250 ids are sent:
  // the total comes from the answers, not from the input.
  fake.on("POST", "/v1/definitions/deals/groups/g1/rows").reply(200, R"({"data":{"added":100}})");
  auto answer = add_definition_group_rows(env.app, "deals", "g1", ids);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(json::write(*answer), R"({"data":{"added":300}})");
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(listed(sent[0], "ids"), 100u);
  EXPECT_EQ(listed(sent[1], "ids"), 100u);
  EXPECT_EQ(listed(sent[2], "ids"), 50u);

  fake.on("POST", "/v1/definitions/deals/groups/g1/rows/remove").reply(200, "{}");
  ASSERT_TRUE(remove_definition_group_rows(env.app, "deals", "g1", {}));
  EXPECT_EQ(fake.last_request()->body, R"({"ids":[]})");
  // A blank group id is refused, since it would otherwise become part of the path.
  EXPECT_FALSE(add_definition_group_rows(env.app, "deals", " ", ids));
  fake.on("POST", "/v1/definitions/deals/groups").reply(200, "{}");
  // An empty description is still sent, as an empty string and not left out.
  ASSERT_TRUE(create_definition_group(env.app, "deals", "N", "", "blue"));
  EXPECT_EQ(fake.last_request()->body, R"({"colour":"blue","description":"","name":"N"})");
}

TEST(MergeBatchAnswers, AddsCountsWithoutWrapping) {
  Json merged;
  merge_batch_answers(merged, parsed(R"({"data":{"n":1000,"ids":[]}})"));
  merge_batch_answers(merged, parsed(R"({"data":{"n":500,"ids":["x"],"m":1}})"));
  EXPECT_EQ(json::write(merged), R"({"data":{"ids":["x"],"n":1500}})");

  // Sums stop at the limits of int64_t. Here n is already at the maximum, and k is one above the
  // minimum, so adding -5 has to end at the minimum.
  Json big = parsed(R"({"data":{"n":9223372036854775807,"k":-9223372036854775807}})");
  merge_batch_answers(big, parsed(R"({"data":{"n":5,"k":-5}})"));
  EXPECT_EQ(big["data"]["n"].get<int64_t>(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(big["data"]["k"].get<int64_t>(), std::numeric_limits<int64_t>::min());

  // Text that fails to parse is merged as null. Neither null, nor a list, nor data that is not an
  // object may disturb what has been gathered so far.
  for (const char* odd : {"1e999", "\"-\"", "\"..\"", "[]", "null", R"({"data":"x"})"}) {
    Json into = parsed(R"({"data":{"n":1}})");
    auto value = json::parse(odd);
    merge_batch_answers(into, value ? *value : Json());
    EXPECT_EQ(into["data"]["n"], 1) << odd;
  }
}

TEST_F(PagesTest, RowReadsAndRecordActions) {
  // An empty view or deal is treated like an absent one, and archived appears only when true.
  // Values are percent-encoded byte by byte, so & and = inside a view name cannot start another
  // parameter, and é becomes the two bytes %C3%A9.
  auto path = [](bool archived, std::optional<std::string> view, std::optional<std::string> deal) {
    return definition_rows_path("deals", archived, view, deal).text().value();
  };
  EXPECT_EQ(path(false, std::nullopt, std::nullopt), "v1/definitions/deals/rows");
  EXPECT_EQ(path(true, std::string(""), std::string("")), "v1/definitions/deals/rows?archived=true");
  EXPECT_EQ(path(true, std::string("my pipeline"), std::string("7")),
            "v1/definitions/deals/rows?archived=true&view=my%20pipeline&dealRowId=7");
  EXPECT_EQ(path(false, std::string("a&b=c"), std::nullopt), "v1/definitions/deals/rows?view=a%26b%3Dc");
  EXPECT_EQ(path(false, std::string("\xc3\xa9"), std::nullopt), "v1/definitions/deals/rows?view=%C3%A9");

  // The id may sit under data or at the top level and is trimmed. It must be a string, so the
  // number 42 is refused.
  EXPECT_EQ(converted_deal_id(parsed(R"({"data":{"id":" 42 "}})")).value(), "42");
  EXPECT_EQ(converted_deal_id(parsed(R"({"id":"7"})")).value(), "7");
  for (const char* bad : {R"({"data":{"id":42}})", R"({"data":{"id":"  "}})", "null", R"({"data":[]})"}) {
    auto id = converted_deal_id(parsed(bad));
    ASSERT_FALSE(id) << bad;
    EXPECT_EQ(id.error().message, "unexpected response shape: the converted deal has no id");
  }

  // A conversion sends no body, and therefore no Content-Type either.
  fake.on("POST", "/v1/definitions/deals/rows/17/convert").reply(200, "{}");
  ASSERT_TRUE(convert_row(env.app, "deals", "17"));
  EXPECT_EQ(fake.last_request()->body, "");
  EXPECT_FALSE(fake.last_request()->headers.contains("Content-Type"));
  fake.on("POST", "/v1/definitions/deals/rows/17/status").reply(200, "{}");
  ASSERT_TRUE(set_row_status(env.app, "deals", "17", "won", ""));
  EXPECT_EQ(fake.last_request()->body, R"({"notes":"","status":"won"})");
  fake.on("POST", "/v1/definitions/deals/rows/assignments").reply(200, "{}");
  const std::vector<std::string> ids{"1", "2"};
  // The empty list is the add side and ids is the remove side; both lists are sent even when one
  // is empty.
  ASSERT_TRUE(api::run_in_undo_group(std::string_view("u1"), [&](api::RequestOptions options) {
    return change_row_assignments(env.app, "deals", ids, "owner", {}, ids, options);
  }));
  EXPECT_EQ(fake.last_request()->body, R"({"add":[],"ids":["1","2"],"remove":["1","2"],"role":"owner"})");
  EXPECT_EQ(fake.last_request()->headers.find("X-Undo-Group").value_or(""), "u1");
  fake.on("GET", "/v1/definitions/deals/facets").reply(200, "{}");
  // Only the narrowing fields that are set reach the query.
  records::RowNarrowing narrowing;
  narrowing.q = "a b";
  ASSERT_TRUE(definition_facets(env.app, "deals", narrowing));
  EXPECT_EQ(fake.last_request()->query, "q=a%20b");
  EXPECT_FALSE(get_definition_row(env.app, "deals", ""));
}

TEST(JsonValues, CellTextsNumbersAndLists) {
  EXPECT_EQ(json::query_value_text(parsed("null")), "");
  EXPECT_EQ(json::query_value_text(parsed(R"(" a ")")), " a ");
  // Nested lists are joined with the same separator, and null becomes empty text, which explains
  // the two commas in a row.
  EXPECT_EQ(json::query_value_text(parsed(R"(["a",[1,null],true,{"b":2}])")), R"(a, 1, , true, {"b":2})");
  EXPECT_EQ(json::query_value_text(parsed("2.5")), "2.5");

  EXPECT_EQ(json::json_finite_number(parsed(R"({"a":2})"), "a"), 2.0);
  // Zero is reported as absent, and a number written as a string is not converted.
  EXPECT_EQ(json::json_finite_number(parsed(R"({"a":0})"), "a"), std::nullopt);
  EXPECT_EQ(json::json_finite_number(parsed(R"({"a":"2"})"), "a"), std::nullopt);
  EXPECT_EQ(json::json_finite_number(parsed("[]"), "a"), std::nullopt);

  // Strings are trimmed and blank ones dropped, but other values keep their JSON text, so null
  // becomes the word null.
  const Json list = parsed(R"([" a ",null,5,"  ",{"x":1}])");
  EXPECT_EQ(json::string_list_from_value(&list), (std::vector<std::string>{"a", "null", "5", R"({"x":1})"}));
  // For an object the list holds the member names, not the values. They are trimmed after
  // ordering, so b comes first because its name starts with a space.
  const Json object = parsed(R"({" b ":1,"":2,"a":3})");
  // Objects hold their members in byte order of their names.
  EXPECT_EQ(json::string_list_from_value(&object), (std::vector<std::string>{"b", "a"}));
  // A plain string is not split at its commas and gives an empty list.
  const Json text = parsed(R"("a,b")");
  EXPECT_TRUE(json::string_list_from_value(&text).empty());
  EXPECT_TRUE(json::string_list_from_value(nullptr).empty());
}

}  // namespace
}  // namespace vantrel::features::definitions::testing

namespace vantrel::features::definitions::testing {
namespace {

TEST_F(PagesTest, TheBoardOfARecordKind) {
  // ID and KEY are placeholders. The search for them is case-sensitive, so it passes over the
  // lower-case member names.
  const std::string definition =
      R"({"id":"ID","key":"KEY","name":"n","icon":"i","object":"o","pack":"p","templateKey":"t",)"
      R"("tagsEnabled":false,"position":0,"columns":[],"statuses":[],"views":[]})";
  auto with = [&](const char* id, const char* key) {
    std::string d = definition;
    d.replace(d.find("ID"), 2, id);
    d.replace(d.find("KEY"), 3, key);
    return d;
  };
  fake.on("GET", "/v1/definitions")
      .reply(200, R"({"data":[)" + with("d0", "leads") + "," + with("d1", "deals") + "," + with("d2", "deals") + "]}");
  // The kind facility is looked up under the key deals. Two boards have that key, and the first in
  // the answer is taken.
  auto id = definition_for_kind(env.app, "facility");
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(*id, "d1");
  EXPECT_EQ(fake.requests().size(), 1u);

  fake.clear_requests();
  // A board key carries its id as 32 hex digits, which are regrouped as 8-4-4-4-12. Nothing needs
  // to be fetched for it, nor for a kind that has no board key, as the check for no requests
  // shows.
  id = definition_for_kind(env.app, "board-0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "01234567-89ab-cdef-0123-456789abcdef");
  id = definition_for_kind(env.app, "a b");
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message, "This workspace keeps no board for a b records.");
  EXPECT_TRUE(fake.requests().empty());
  // Upper-case hex digits are not accepted.
  EXPECT_EQ(board_id_from_key("board-0123456789ABCDEF0123456789abcdef"), std::nullopt);

  // clear_requests drops only the recorded requests, so the earlier definitions still answer here.
  // The kind is known but none of those boards has its key, hence the different message.
  id = definition_for_kind(env.app, "offers");
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message, "This workspace has no offers board yet.");
}

}  // namespace
}  // namespace vantrel::features::definitions::testing
