/*
 * Checks the merchant mapping in both directions: rows and server merchants become merchant
 * records, and edited fields become cells. Row cases pass through MerchantColumns and
 * merchant_from_row, are written as text and parsed back, and are then compared member by member
 * with what the case lists. The row and edit tests share one column set whose cell ids equal the
 * last part of each source, so the cells in the cases can be read by name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "features/merchants/merchant_fields.hpp"
#include "support/literals.hpp"

namespace vantrel::features::merchants::testing {
namespace {

using vantrel::testing::parsed;

// A merchants page whose column ids are the sources' last parts ("crm:counterparty.email" is "email").
std::vector<records::DefinitionColumn> page_columns(std::initializer_list<const char*> names) {
  std::vector<records::DefinitionColumn> columns;
  for (const char* name : names) {
    records::DefinitionColumn c;
    c.id = name;
    c.source = std::string("crm:counterparty.") + name;
    columns.push_back(c);
  }
  return columns;
}

// Built once and shared by reference. It has no city or nickname column, and the edit test depends
// on both being absent, so adding either here would break its refusals.
const std::vector<records::DefinitionColumn>& every_column() {
  static const auto columns =
      page_columns({"name", "legal_name", "email", "phone", "credit_score", "requested", "commission_rate",
                    "tags", "application_url", "submission_url", "owner_name", "owner_ownership_pct",
                    "owner_2_name", "owner_2_email", "address", "kyc_verified", "risk_score"});
  return columns;
}

// Cells are read as text, which is why the bare number 720 gives a null creditScore while "720.9"
// gives 720. A blank name falls back to the trimmed legal name, but displayName then stays empty.
TEST(MerchantRecord, RowsMapByTheirColumnsSources) {
  struct Case {
    const char* row;
    const char* expected;  // the members of the written merchant that must hold these values
  };
  // Numbers lose their dollar sign, commas and percent sign, so "$1,250,000.50" becomes 1250000.5.
  // Whole-number members drop the fraction and stop at the 64-bit limits: twenty nines become
  // 9223372036854775807. Text that is no finite number, such as "inf" or "1e999999", gives null.
  // Blank tags are dropped, so "a, ,b ," leaves two. Owner 2 has an email but a blank name and is
  // left out.
  const Case cases[] = {
      {R"({"id":42,"cells":{}})",
       R"({"id":"","isHomebased":false,"isActive":true,"ficoScore":null,"groupId":null,"sourceLeadId":null,)"
       R"("assignee":null,"assigneeId":null,"addressLine2":"","ssn":"","submissionFolderUrl":"","tags":[],)"
       R"("owners":[],"creditScore":null,"kycVerifiedAt":null,"address":""})"},
      {R"({"id":"m1","cells":{"name":"  ","legal_name":" Acme Holdings "}})",
       R"({"id":"m1","name":"Acme Holdings","legalName":"Acme Holdings","displayName":""})"},
      {R"({"id":"m1","cells":{"name":"Acme","legal_name":"Acme Holdings LLC"}})",
       R"({"name":"Acme","displayName":"Acme","legalName":"Acme Holdings LLC"})"},
      {R"({"cells":{"credit_score":720}})", R"({"creditScore":null})"},
      {R"({"cells":{"requested":"$1,250,000.50","commission_rate":"15%","credit_score":"720.9"}})",
       R"({"loanRequestedAmount":1250000.5,"commissionRate":15.0,"creditScore":720})"},
      {R"({"cells":{"credit_score":"-3","risk_score":" -0 "}})", R"({"creditScore":-3,"riskScore":0})"},
      {R"({"cells":{"credit_score":"abc","requested":"inf","commission_rate":"1e999999"}})",
       R"({"creditScore":null,"loanRequestedAmount":null,"commissionRate":null})"},
      {R"({"cells":{"requested":"1e20","credit_score":"99999999999999999999"}})",
       R"({"loanRequestedAmount":9.223372036854776e18,"creditScore":9223372036854775807})"},
      {R"({"cells":{"tags":"a, ,b ,"}})", R"({"tags":["a","b"]})"},
      {R"({"cells":{"tags":","}})", R"({"tags":[]})"},
      {R"({"cells":{"application_url":"https://a","submission_url":"https://b"}})",
       R"({"submissionUrl":"https://b"})"},
      {R"({"cells":{"owner_2_name":" ","owner_2_email":"x@y.z","owner_name":"Jo","owner_ownership_pct":"51"}})",
       R"({"owners":[{"slot":1,"name":"Jo","email":"","phone":"","mobile":"","dob":"","ssn":"","address":"",)"
       R"("creditScore":null,"ownershipPct":51.0}]})"},
      {R"({"cells":{"kyc_verified":" 2026-01-31 ","address":"1 Main"}})",
       R"({"kycVerifiedAt":"2026-01-31","address":"1 Main","addressLine1":"1 Main"})"},
      {R"([1,2])", R"({"id":"","name":""})"},
      {R"({"id":"x","cells":[]})", R"({"id":"x"})"},
  };
  const MerchantColumns columns(every_column());
  for (const auto& c : cases) {
    const Json written = parsed(records::to_text(merchant_from_row(parsed(c.row), columns)));
    const Json expected = parsed(c.expected);
    // Just the members a case lists are compared, so extra ones pass here; the member count below
    // covers the full set.
    for (const auto& [key, value] : expected.items())
      EXPECT_EQ(json::write(written[key]), json::write(value)) << c.row << " key " << key;
  }
  // An empty row still writes all 59 members. Their order is checked on the raw text, at its start
  // and its end.
  const std::string text = records::to_text(merchant_from_row(parsed("{}"), columns));
  EXPECT_EQ(parsed(text).size(), 59u);
  EXPECT_TRUE(text.starts_with(R"({"id":"","name":"","legalName":"","displayName":"","merchantType":"")")) << text;
  EXPECT_TRUE(text.ends_with(R"("assignee":null,"assigneeId":null,"created":"","updated":""})")) << text;
  // 400 nines exceed the range of a double, so the result is no value rather than infinity.
  const std::string huge(400, '9');
  EXPECT_EQ(merchant_number(huge), std::nullopt);
  EXPECT_EQ(merchant_number(" $ 12 "), Json(12));
}

// One merchant is changed step by step, so each expectation depends on the assignments above it.
TEST(MerchantRecord, AddressOwnersAndAssignee) {
  records::ServerMerchant s;
  s.address_line1 = "  ";
  s.address_line2 = "Unit 4";
  s.id = 12;
  s.group_id = 3;
  s.source_lead_id = -1;
  // A blank first line is skipped, which avoids a leading comma; with both lines filled they are
  // joined as "1 Main, Unit 4".
  EXPECT_EQ(merchant_record(s).address, "Unit 4");
  EXPECT_EQ(merchant_record(s).id, "12");
  EXPECT_EQ(merchant_record(s).groupId, "3");
  EXPECT_EQ(merchant_record(s).sourceLeadId, "-1");
  s.address_line1 = "1 Main";
  EXPECT_EQ(merchant_record(s).address, "1 Main, Unit 4");
  s.credit_score_primary = 640;
  EXPECT_EQ(merchant_record(s).creditScore, 640);

  records::Assignment team{"owner", "team", 3, "Team", std::nullopt};
  records::Assignment user{"owner", "user", 17, std::nullopt, "a@b.c"};
  // The team stands first with the same role, yet the user is the one chosen.
  s.assignments = std::vector<records::Assignment>{team, user};
  EXPECT_EQ(merchant_record(s).assignee, "a@b.c");
  EXPECT_EQ(merchant_record(s).assigneeId, "17");
  (*s.assignments)[1].assignee_name = "  ";
  // With a blank assignee_name the label is built from the id, 17, as "#17".
  EXPECT_EQ(merchant_record(s).assignee, "#17");
  (*s.assignments)[1].role = "Owner";
  // The role is matched by exact case, so "Owner" no longer counts, and the team that remains does
  // not step in.
  EXPECT_EQ(merchant_record(s).assignee, std::nullopt);
  EXPECT_EQ(merchant_record(s).assigneeId, std::nullopt);
}

TEST(MerchantRecord, FieldsBecomeCellsThroughTheirFirstRow) {
  const auto columns = every_column();
  // display_name lands in the name column, and submission_url in application_url even though a
  // submission_url column exists. Numbers become text, and null becomes an empty cell, which
  // clears the value.
  auto cells = merchant_cells_from_fields(
      columns, parsed(R"({"display_name":"Acme","credit_score":712,"submission_url":"https://x","email":null,)"
                     R"("legal_name":"Acme LLC","commission_rate":0.5})"));
  ASSERT_TRUE(cells) << cells.error().message;
  EXPECT_EQ(json::write(*cells),
            R"({"application_url":"https://x","commission_rate":"0.5","credit_score":"712","email":"",)"
            R"("legal_name":"Acme LLC","name":"Acme"})");
  // The edit also holds zz and tags, but the refusal names nickname alone.
  auto missing = merchant_cells_from_fields(columns, parsed(R"({"zz":1,"tags":["a"],"nickname":"x"})"));
  EXPECT_EQ(missing.error().message,
            "This workspace's Merchants page has no column for “nickname”, so that edit has nowhere to be stored. "
            "Add the column on the Merchants page, then save again.");
  // A missing city gets different wording from nickname: it is reported as a removed column,
  // without the advice to add one.
  auto removed = merchant_cells_from_fields(columns, parsed(R"({"city":"x"})"));
  EXPECT_EQ(removed.error().message,
            "The “city” column has been removed from this workspace's Merchants page, so that edit has nowhere to "
            "be stored.");
}

}  // namespace
}  // namespace vantrel::features::merchants::testing
