/*
 * Checks how the text of a bank statement in CSV becomes an import request. The AccountingTest
 * cases run the import_accounting_csv command against a fake server, so they cover the single
 * POST, the counts handed back, and the sentence given when a file is refused. The
 * StatementReading cases call read_statement_csv directly, which returns either the request body
 * as JSON text or an error carrying such a sentence. Most expected transactions are compared as
 * exact text, so member order and generated ids count too.
 */
#include "features/accounting/statement.hpp"

#include <gtest/gtest.h>

#include <string>

#include "accounting_fixture.hpp"
#include "core/json/reader.hpp"

namespace vantrel::features::accounting::testing {
namespace {

TEST_F(AccountingTest, AStatementIsImportedInOneRequest) {
  fake.on("POST", "/v1/accounting/bank-transactions").reply(200, R"({"data":{"imported":3,"skipped":"1"}})");
  // The literal is split after \xBF because D is a hex digit and would be read into the escape.
  // 15/08/2026 can only be day first, which settles the whole file: 05/08/2026 is 5 August, not 8
  // May. The two Coffee rows are identical, and both must survive as separate transactions.
  const std::string file =
      "\xEF\xBB\xBF" "Date,Amount,Description\r\n15/08/2026,\"$1,234.56\",Rent\r\n05/08/2026,(12.50),Coffee\r\n"
      "05/08/2026,(12.50),Coffee\r\n";
  const auto answer = call("import_accounting_csv", R"({"fileName":"s.csv","contents":)" + bytes_of(file) +
                                                        R"(,"hasHeader":true,"mapping":null,"defaults":{"currency":"usd","accountLast4":"Acct 00123456"}})");
  EXPECT_EQ(answer.json, R"({"failure_count":1,"success_count":3})");
  ASSERT_EQ(fake.requests().size(), 1u);
  // Amounts are in minor units: $1,234.56 gives 123456 and the bracketed 12.50 gives -1250. "Acct
  // 00123456" is cut to its last four digits. A generated id joins date, amount, description and a
  // running number, so the repeated Coffee row ends in 2 and keeps an id of its own.
  EXPECT_EQ(fake.requests()[0].body,
            R"({"transactions":[)"
            R"({"accountLast4":"3456","accountName":"","amountMinor":123456,"currency":"USD","description":"Rent","externalId":"csv:2026-08-15:123456:Rent:1","memo":"","postedOn":"2026-08-15","source":"csv"},)"
            R"({"accountLast4":"3456","accountName":"","amountMinor":-1250,"currency":"USD","description":"Coffee","externalId":"csv:2026-08-05:-1250:Coffee:1","memo":"","postedOn":"2026-08-05","source":"csv"},)"
            R"({"accountLast4":"3456","accountName":"","amountMinor":-1250,"currency":"USD","description":"Coffee","externalId":"csv:2026-08-05:-1250:Coffee:2","memo":"","postedOn":"2026-08-05","source":"csv"}]})");
  EXPECT_EQ(fake.requests()[0].headers.find("Content-Type").value_or(""), "application/json");
}

TEST_F(AccountingTest, AStatementThatCannotBeReadSendsNothing) {
  struct Case {
    std::string file;
    const char* has_header;
    const char* sentence;
  };
  const Case cases[] = {
      {"Date,Amount\n08/15/2026,1\n15/08/2026,2\n", "true", "Line 2 has no date this app can read — 2026-08-15 or 08/15/2026."},
      {"Date,Amount\n02/30/2026,1\n", "true", "Line 2 has no date this app can read — 2026-08-15 or 08/15/2026."},
      {"Date,Amount\n2026-08-15,0.00\n", "true", "Line 2 has no amount on it, so it is not a transaction."},
      {"Date,Amount\r2026-01-05,12.00\n", "true",
       "This app could not find the amount column — one column per line, named Amount, signed so a debit is negative."},
      {"Date,Amount\n2026-08-15,1\n", "false",
       "This app reads a statement by its column headings, so the file's first row has to be the headings."},
      {"", "true", "That file is empty."},
      {"Date,Amount\n2026-08-15,\xFF\n", "true", "This app could not read that file as text — export the statement as CSV."},
  };
  // Filled completely before any row takes a c_str() from it: growing the vector can move its
  // strings and leave earlier pointers dangling.
  std::vector<std::string> payloads;
  std::vector<CallCase> rows;
  for (const auto& c : cases)
    payloads.push_back(R"({"fileName":"s.csv","contents":)" + bytes_of(c.file) + R"(,"hasHeader":)" + c.has_header +
                       R"(,"mapping":{},"defaults":null})");
  for (std::size_t i = 0; i < std::size(cases); ++i) rows.push_back({"import_accounting_csv", payloads[i].c_str(), {}, cases[i].sentence});
  expect_calls(rows, "{}");
}

// The statement reader alone: each file's first transaction, or its sentence.
TEST(StatementReading, ReadsEachFileByItsRules) {
  struct Case {
    const char* file;
    const char* mapping;
    const char* first;  // the first transaction's JSON text, or the sentence
  };
  const Case cases[] = {
      {"Transaction Date,Amount,Description\n2026-08-15T10:30:00Z,12.50-,\"Smith, John\"\n", "null",
       R"({"accountLast4":"","accountName":"","amountMinor":-1250,"description":"Smith, John","externalId":"csv:2026-08-15:-1250:Smith, John:1","memo":"","postedOn":"2026-08-15","source":"csv"})"},
      {" DATE ,Post-Date,VALUE,transaction_id,Account,last4,ccy\n8/5/2026,x,(-12.50),  ,Checking ...4821,x12,eur\n", "{}",
       R"({"accountLast4":"","accountName":"Checking ...4821","amountMinor":-1250,"currency":"EUR","description":"","externalId":"csv:2026-08-05:-1250::1","memo":"","postedOn":"2026-08-05","source":"csv"})"},
      {"Booking day,NET,id\n\n,,\n15.08.2026,1 000,\"a\"\"b\"\n", R"({"postedOn":"booking day","amountMinor":" net ","x":"id"})",
       R"({"accountLast4":"","accountName":"","amountMinor":100000,"description":"","externalId":"a\"b","memo":"","postedOn":"2026-08-15","source":"csv"})"},
      {"Date,Posted,Amount,Memo\n2026-01-01,2026-02-02,1,\"line\nbreak\"x\n", R"({"postedOn":"posted"})",
       R"({"accountLast4":"","accountName":"","amountMinor":100,"description":"","externalId":"csv:2026-02-02:100::1","memo":"line\nbreakx","postedOn":"2026-02-02","source":"csv"})"},
      // Only spaces before a quote are thrown away; the rest of a cell after its closing quote joins it.
      {"Date,Amount,Description\n2026-08-15,1,  \"ab\"cd\"e\n", "null",
       R"({"accountLast4":"","accountName":"","amountMinor":100,"description":"abcd\"e","externalId":"csv:2026-08-15:100:abcd\"e:1","memo":"","postedOn":"2026-08-15","source":"csv"})"},
      {"Date,Amount\n05/08/2026,1\n", "null",
       R"({"accountLast4":"","accountName":"","amountMinor":100,"description":"","externalId":"csv:2026-05-08:100::1","memo":"","postedOn":"2026-05-08","source":"csv"})"},
      {"Posted Date,Amount\n2026-08-15,1\n", "null",
       "This app could not find the date column — name it Date, or export the statement with its dates as 2026-08-15."},
      {"Date,Amount\n\n , \n", "null", "There are no transactions in that file."},
      {"\n ,\n\n", "null", "There are no rows in that file."},
      {"Date,Amount\n2026-13-01,1\n", "null", "Line 2 has no date this app can read — 2026-08-15 or 08/15/2026."},
      {"Date,Amount\n2026-02-3\xC3\xA9,1\n", "null", "Line 2 has no date this app can read — 2026-08-15 or 08/15/2026."},
      {"Date,Amount\n2O26-02-03,1\n", "null", "Line 2 has no date this app can read — 2026-08-15 or 08/15/2026."},
      {"Date,Amount\n13/13/2026,1\n", "null", "Line 2 has no date this app can read — 2026-08-15 or 08/15/2026."},
      {"Date,Amount\n8/15/26,1\n", "null", "Line 2 has no date this app can read — 2026-08-15 or 08/15/2026."},
      {"Date,Amount\n2026-01-01,1\n\n2026-01-01,\n", "null", "Line 3 needs an amount."},
      {"Date,Amount\n2026-01-01,12.50 CR\n", "null", "Line 2 is more precise than a cent."},
      {"Date,Amount\n2026-01-01,USD 12\n", "null", "Line 2 is not an amount this ledger can record."},
      // A later line shows the file is day first, so an earlier refused amount is not the first fault.
      {"Date,Amount\n2026-01-01,1\n08/15/2026,2\n2026-01-01,x\n20/01/2026,3\n", "null",
       "Line 3 has no date this app can read — 2026-08-15 or 08/15/2026."},
      {"Date,Amount\n05/08/2026,x\n20/01/2026,3\n", "null", "Line 2 is not an amount this ledger can record."},
      // An unclosed quote runs to the end of the text.
      {"Date,Amount\n2026-01-01,\"12\n", "null",
       R"({"accountLast4":"","accountName":"","amountMinor":1200,"description":"","externalId":"csv:2026-01-01:1200::1","memo":"","postedOn":"2026-01-01","source":"csv"})"},
  };
  for (const auto& c : cases) {
    const auto mapping = json::parse(c.mapping);
    ASSERT_TRUE(mapping.has_value()) << c.mapping;
    const auto body = read_statement_csv(c.file, true, *mapping, Json());
    const std::string first(c.first);
    if (!first.starts_with("{")) {
      // If the reader succeeds where a sentence was expected, its body is compared instead, so the
      // failure shows that body and error() is not called on a success.
      EXPECT_EQ(body ? *body : body.error().message, first) << c.file;
      continue;
    }
    ASSERT_TRUE(body.has_value()) << c.file << ": " << body.error().message;
    const auto parsed = json::parse(*body);
    ASSERT_TRUE(parsed.has_value()) << *body;
    EXPECT_EQ(json::write((*parsed)["transactions"][0]), first) << c.file;
  }
}

TEST(StatementReading, DefaultsFillOnlyBlankCellsAndOwnIdsLeaveTheCounterAlone) {
  // The three rows share a date, amount and description, so generated ids can differ only in the
  // final number. The middle row brings bank-7 and takes no number, which is why the third row
  // ends in 2 and not 3.
  const auto body = read_statement_csv("Date,Amount,Description,Account,Currency,ID\n"
                                       "2026-01-01,1,A,,,\n2026-01-01,1,A,Own,gbp,bank-7\n2026-01-01,1,A, ,,\n",
                                       true, Json(), Json{{"accountName", " Operating "}, {"currency", "usd"}});
  ASSERT_TRUE(body.has_value()) << body.error().message;
  const Json lines = (*json::parse(*body))["transactions"];
  EXPECT_EQ(lines[0]["accountName"], "Operating");
  EXPECT_EQ(lines[0]["externalId"], "csv:2026-01-01:100:A:1");
  EXPECT_EQ(lines[1]["accountName"], "Own");
  EXPECT_EQ(lines[1]["currency"], "GBP");
  EXPECT_EQ(lines[1]["externalId"], "bank-7");
  EXPECT_EQ(lines[2]["currency"], "USD");
  EXPECT_EQ(lines[2]["externalId"], "csv:2026-01-01:100:A:2");
}

TEST(StatementReading, BadInputEndsInASentenceOrARequest) {
  std::string many = "Date,Amount\n";
  many.append(1'000'000, '\n');
  EXPECT_EQ(read_statement_csv(many, true, Json(), Json()).error().message, "There are no transactions in that file.");
  // The quote opened in the heading never closes, so the whole text is one cell and no heading
  // matches a date.
  EXPECT_EQ(read_statement_csv("\"Date,Amount\n2026", true, Json(), Json()).error().message,
            "This app could not find the date column — name it Date, or export the statement with its dates as 2026-08-15.");
  // The count is even: the first quote opens the cell, the last closes it, and the 99,998 between
  // them form 49,999 escaped quotes. That cell is no date, so the read must end in an error.
  std::string quotes(100'000, '"');
  EXPECT_FALSE(read_statement_csv("Date,Amount\n" + quotes, true, Json(), Json()).has_value());
}

}  // namespace
}  // namespace vantrel::features::accounting::testing
