/*
 * Covers the records of a workspace: directory rows, converted facilities, workflows and the wide
 * merchant record. The rows are only written; the workflows and merchants are read from parsed
 * JSON, both as objects and as arrays by position. The merchant type takes its assignment type as
 * a parameter, so a small one is declared here to complete it. Several checks depend on the order
 * in which fields are declared, which makes that order part of the format.
 */
#include "records/workspace.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "features/merchants/server_records.hpp"
#include "records/record_cases.hpp"

namespace vantrel::records {
namespace {

using testing::value_outcome;

TEST(WorkspaceRecords, WrittenRows) {
  EXPECT_EQ(to_text(AgentDirectoryEntry{"a1", "Ann", "a@x", "admin"}),
            R"({"id":"a1","name":"Ann","email":"a@x","role":"admin"})");
  EXPECT_EQ(to_text(ConvertedFacility{"d9", ""}), R"({"id":"d9","name":""})");
}

TEST(WorkflowRecords, ReadingRules) {
  struct Case {
    const char* text;
    std::string (*read)(std::string_view);
    const char* outcome;
  };
  // AppWorkflow has eight positions, so nine elements are refused. Its definition holds arbitrary
  // JSON, which is why null is accepted there but not for name. In a list, a refusal inside one
  // workflow refuses the whole list.
  const Case cases[] = {
      {R"({})", value_outcome<AppWorkflow>, "ok"},
      {R"({"definition":null})", value_outcome<AppWorkflow>, "ok"},
      {R"({"name":null})", value_outcome<AppWorkflow>, "invalid type: null, expected a string"},
      {R"([1,"k","n","d","s",2,{},"u",9])", value_outcome<AppWorkflow>,
       "invalid length 9, expected fewer elements in array"},
      {R"({"other":1})", value_outcome<AppWorkflowList>, "ok"},
      {R"([])", value_outcome<AppWorkflowList>, "ok"},
      {R"({"workflows":[{"id":"1"}]})", value_outcome<AppWorkflowList>,
       "invalid type: string \"1\", expected i64"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.outcome) << c.text;
  // Seven of the eight positions are given; the missing last one, updatedAt, becomes empty text.
  auto w = from_value<AppWorkflow>(*json::parse(R"([4,"k","n","d","s",2,{"steps":[]}])"));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->id, 4);
  EXPECT_EQ(json::write(w->definition), R"({"steps":[]})");
  EXPECT_EQ(w->updatedAt, "");
  EXPECT_TRUE(from_value<AppWorkflow>(*json::parse("{}"))->definition.is_null());
}

struct TestAssignment {
  std::optional<std::string> role;
  std::optional<int64_t> assignee_id;
};
// Inside the macro R stands for the record type. The quoted name is separate from the name of the
// struct and is the one the record goes by in messages.
VANTREL_RECORD(TestAssignment, "Assignment", field("role", &R::role), field("assignee_id", &R::assignee_id))
using Merchant = ServerMerchantOf<TestAssignment>;

TEST(ServerMerchant, ReadingRules) {
  struct Case {
    const char* text;
    const char* outcome;
  };
  // Lenient and strict fields sit side by side in this record. A score given as true or a rate
  // given as {} is read without complaint, as is the id "7" at the first position, while
  // is_active, name and tags refuse a value of the wrong type. An assignment's own rules still
  // hold inside the merchant, so assignee_id "4" is refused.
  const Case cases[] = {
      {R"({})", "ok"},
      {R"([])", "ok"},
      {R"(["7","llc"])", "ok"},
      {R"({"is_active":null,"tags":null,"assignments":null})", "ok"},
      {R"({"is_active":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"tags":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"assignments":[{"assignee_id":"4"}]})", "invalid type: string \"4\", expected i64"},
      {R"({"fico_score":true,"commission_rate":{}})", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_outcome<Merchant>(c.text), c.outcome) << c.text;
  // Builds an array of 75 nulls, one more than the 74 fields. Null suits each field, so the length
  // is the only thing left to refuse.
  std::string too_long = "[";
  for (int i = 0; i < 75; ++i) too_long += i ? ",null" : "null";
  EXPECT_EQ(value_outcome<Merchant>(too_long + "]"), "invalid length 75, expected fewer elements in array");
  EXPECT_EQ(value_outcome<Merchant>(R"("m")"), "invalid type: string \"m\", expected struct ServerMerchant");
}

TEST(ServerMerchant, LenientNumbersAndDeclarationOrder) {
  // Numeric text may have blanks around it, whole numbers widen to floating point (51 to 51.0),
  // and a whole-number field drops the fraction (2.9 to 2).
  auto m = from_value<Merchant>(*json::parse(
      R"({"id":"12","fico_score":" 712 ","commission_rate":"1.5","owner_1_ownership_pct":51,"is_active":null,)"
      R"("num_prior_fundings":2.9,"tags":["a"],"assignments":[{"role":"rep","assignee_id":3}],"city":"Austin"})"));
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->id, 12);
  EXPECT_EQ(m->fico_score, 712);
  EXPECT_EQ(m->commission_rate, 1.5);
  EXPECT_EQ(m->owner_1_ownership_pct, 51.0);
  EXPECT_EQ(m->num_prior_fundings, 2);
  EXPECT_FALSE(m->is_active);
  EXPECT_EQ(m->city, "Austin");
  ASSERT_TRUE(m->assignments);
  EXPECT_EQ((*m->assignments)[0].assignee_id, 3);
  // Position 27 of the array form is the first score.
  std::string positional = "[";
  // 26 nulls fill positions 1 to 26, so that "640" lands on the next one. A field inserted
  // anywhere before credit_score would shift it and fail this test.
  for (int i = 0; i < 26; ++i) positional += "null,";
  auto by_position = from_value<Merchant>(*json::parse(positional + R"("640"])"));
  ASSERT_TRUE(by_position) << by_position.error().message;
  EXPECT_EQ(by_position->credit_score, 640);
  // Index 73 is the last of 74 fields. Adding a field changes this number and also the length of
  // the array that is too long in the test above.
  EXPECT_EQ(spec_of<Merchant>().size, 74u);
  EXPECT_EQ(spec_of<Merchant>().keys[73], "assignments");
}

}  // namespace
}  // namespace vantrel::records
