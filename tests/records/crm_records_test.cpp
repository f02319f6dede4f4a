/*
 * Pins how the CRM records and their envelopes are read from text. One test collects refusals as
 * short messages, and the other reads inputs with absent, null or odd values and checks what each
 * field ends up holding. Together they separate three cases a maintainer can easily mix up: a key
 * that may be absent, a value that may be null, and a value that is quietly dropped because it
 * cannot be converted.
 */
#include "records/crm_records.hpp"

#include <gtest/gtest.h>

#include "records/envelopes.hpp"

namespace vantrel::records {
namespace {

// The reader's text without its position.
template <class T>
std::string error_of(std::string_view text) {
  auto r = from_text<T>(text);
  if (r) return "ok";
  const std::string& m = r.error().message;
  // When the message has no position, find returns npos and substr then keeps the whole text, so
  // both kinds of message go through the same line.
  return m.substr(0, m.find(" at line "));
}

TEST(CrmRecords, RefusalsNameTheField) {
  struct Case {
    // The strings are owned because error_of returns temporaries; the reads themselves run while
    // the table is being built, before the loop starts.
    std::string got;
    std::string want;
  };
  // Cutting to 14 characters keeps exactly "invalid type: ", so those rows pin the kind of refusal
  // but not its details. The length reported matches the index of the first position that may not
  // be left out: TenantInvitation given [1,"a"] reports 3, and ServerCapitalSource reports 1 for
  // both [] and [1]. Surplus elements show up as trailing characters in this reader.
  const Case cases[] = {
      {error_of<TokenPair>(R"({"token":"a","refresh_token":"b","x":1})"), "ok"},
      {error_of<TokenPair>("{}"), "missing field `token`"},
      {error_of<TokenPair>(R"({"token":"a"})"), "missing field `refresh_token`"},
      {error_of<TokenPair>(R"({"token":"a","token":"a","refresh_token":"b"})"), "duplicate field `token`"},
      {error_of<TokenPair>(R"(["a","b"])"), "ok"},
      {error_of<TokenPair>(R"(["a"])"), "invalid length 1, expected struct TokenPair with 2 elements"},
      {error_of<TokenPair>(R"(["a","b","c"])"), "trailing characters"},
      {error_of<TokenPair>(R"("a")"), "invalid type: string \"a\", expected struct TokenPair"},
      {error_of<MeUser>(R"({"id":"5"})").substr(0, 14), "invalid type: "},
      {error_of<MeUser>(R"({"id":5.0})").substr(0, 14), "invalid type: "},
      {error_of<MeUser>(R"({"id":-5})"), "ok"},
      {error_of<AccessPolicy>(R"({"roles":null})").substr(0, 14), "invalid type: "},
      {error_of<AccessResource>(R"({"key":"x"})"), "missing field `Key`"},
      {error_of<TenantInvitation>(R"([1,"a"])"),
       "invalid length 3, expected struct TenantInvitation with 9 elements"},
      {error_of<TenantRole>(R"({"id":1})"), "missing field `name`"},
      {error_of<TenantRole>(R"([1,"n"])"), "ok"},
      {error_of<ServerTask>("[]"), "invalid length 0, expected struct ServerTask with 13 elements"},
      {error_of<ServerTask>(R"({"id":"5"})").substr(0, 14), "invalid type: "},
      {error_of<ServerTask>(R"({"due_at":null,"due_at":"x"})"), "duplicate field `due_at`"},
      {error_of<ServerCapitalSource>("[1]"),
       "invalid length 1, expected struct ServerCapitalSource with 2 elements"},
      {error_of<ServerCapitalSource>("[]"),
       "invalid length 1, expected struct ServerCapitalSource with 2 elements"},
      {error_of<AiDraft>(R"({"subject":null})").substr(0, 14), "invalid type: "},
      {error_of<AiDraft>(R"({"suggested_recipients":null})").substr(0, 14), "invalid type: "},
      {error_of<ServerSubmission>("[]"), "invalid type: sequence, expected struct ServerSubmission"},
      {error_of<ServerSubmission>(R"({"id":"17"})").substr(0, 14), "invalid type: "},
      {error_of<ServerSubmission>(R"({"notes":"a","notes":"b"})"), "duplicate field `notes`"},
      {error_of<ServerActivityItem>("[null,null,null,null,null,null]"),
       "invalid length 6, expected struct ServerActivityItem with 7 elements"},
      {error_of<ServerActivityItem>("[null,null,null,null,null,null,null]"), "ok"},
      {error_of<Wire>(R"({"name":null})").substr(0, 14), "invalid type: "},
      {error_of<CrmEnvelope<std::vector<ServerTask>>>(R"({"data":[],"data":[]})"), "duplicate field `data`"},
      {error_of<CrmEnvelope<std::vector<ServerTask>>>("[]"),
       "invalid length 0, expected struct Envelope with 1 element"},
      {error_of<CrmEnvelope<std::vector<ServerTask>>>(R"({"data":{}})").substr(0, 14), "invalid type: "},
      {error_of<CrmEnvelope<std::vector<ServerTask>>>(R"({} {})"), "trailing characters"},
      {error_of<PagedEnvelope<ServerTenantUser>>(R"({"pagination":{"total":12.0}})").substr(0, 14),
       "invalid type: "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(CrmRecords, AbsentKeysTakeTheirValues) {
  auto user = from_text<MeUser>("{}");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->id, 0);
  // An absent onboarding_completed reads as true, so only an explicit false marks a user as not
  // done.
  EXPECT_TRUE(user->onboarding_completed);
  EXPECT_FALSE(user->access_policy);
  EXPECT_FALSE(from_text<MeUser>(R"({"onboarding_completed":false})")->onboarding_completed);

  EXPECT_FALSE(from_text<MeEnvelope>(R"({"data":null})")->data);
  EXPECT_FALSE(from_text<MeEnvelope>("{}")->data);

  auto resource = from_text<AccessResource>(R"({"Key":"deals","Actions":{"read":1,"read":2}})");
  ASSERT_TRUE(resource);
  // Inside a free-form map a repeated key keeps its last value, unlike a repeated struct field,
  // which is refused.
  EXPECT_EQ(resource->actions.at("read"), 2);

  auto tenant_user = from_text<ServerTenantUser>("[]");
  ASSERT_TRUE(tenant_user);
  EXPECT_FALSE(tenant_user->roles);
  EXPECT_TRUE(from_text<ServerTenantUser>(R"({"roles":[]})")->roles->empty());

  auto source = from_text<ServerCapitalSource>(R"({"id":"abc","name":null})");
  ASSERT_TRUE(source);
  // An id text that is not a number gives no id instead of an error, while "17" is converted to
  // 17.
  EXPECT_FALSE(source->id);
  EXPECT_EQ(from_text<ServerCapitalSource>(R"({"id":"17"})")->id, 17);

  auto task = from_text<ServerTask>(R"({"tags":["a"],"taskType":"x"})");
  ASSERT_TRUE(task);
  EXPECT_EQ(task->tags, Json::array({"a"}));
  // taskType is not the spelling the reader knows, so it is skipped and the field stays empty.
  EXPECT_FALSE(task->task_type);

  // Amounts may come as text: "25000" becomes 25000.0, while an empty text or true leaves the
  // amount unset without failing the record.
  auto submission = from_text<ServerSubmission>(
      R"({"requested_amount":"25000","offered_amount":"25000.50","approved_amount":"","approved_payback_amount":true,
          "Notes":"x","b":1,"a":2,"b":3})");
  ASSERT_TRUE(submission) << submission.error().message;
  EXPECT_EQ(submission->requested_amount, 25000.0);
  EXPECT_EQ(submission->offered_amount, 25000.5);
  EXPECT_FALSE(submission->approved_amount);
  EXPECT_FALSE(submission->approved_payback_amount);
  EXPECT_FALSE(submission->notes);
  // Unmatched keys are gathered in extra, including Notes, which differs from notes by case. The
  // repeated b keeps 3, and the keys sort by byte, which puts the capital N before a.
  EXPECT_EQ(to_text(submission->extra), R"({"Notes":"x","a":2,"b":3})");

  auto team = from_text<Wire>("[4]");
  ASSERT_TRUE(team);
  EXPECT_EQ(team->id, 4);
  EXPECT_TRUE(team->users.empty());
  EXPECT_TRUE(from_text<WireMember>("[]"));

  auto paged = from_text<PagedEnvelope<ServerTenantUser>>(R"({"pagination":{}})");
  ASSERT_TRUE(paged);
  EXPECT_FALSE(paged->data);
  // An empty pagination object is present with a total of 0, whereas the missing data stays unset.
  EXPECT_EQ(paged->pagination->total, 0);
}

}  // namespace
}  // namespace vantrel::records
