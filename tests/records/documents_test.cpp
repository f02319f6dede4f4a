/*
 * Feeds JSON literals to the readers of signature, executed-document and rendered-paper records
 * and compares the result with an exact expected string. The first test is a table of texts, each
 * paired with a reader and the outcome it must give, either "ok" or the full error message. The
 * later tests read a record and write it back, which pins the defaults and the key order. Changing
 * a field's order, default or name in those records changes the strings expected here.
 */
#include "features/deal_desk/documents.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "records/record_cases.hpp"

namespace vantrel::records {
namespace {

using testing::value_outcome;

// Holds just the keys the object form insists on, so the same text serves as the smallest accepted
// signer and as the input that shows what the other keys default to.
constexpr const char* kSigner = R"({"id":"s1","email":"a@x","name":"Ann","status":"pending"})";

TEST(SignatureRecords, ReadingRules) {
  struct Case {
    // An owning string, because one row is put together at run time from a shared prefix.
    std::string text;
    // A plain function pointer lets rows for different record types share one table, each naming
    // its own instantiation.
    std::string (*read)(std::string_view);
    const char* outcome;
  };
  // Twelve elements with the closing bracket left off, so a row can add it. The twelfth is
  // cancelledAt, optional but without a default, so the array has to reach it. The four fields
  // after it have defaults, which is why 12 of 16 elements pass and 11 fail.
  const std::string twelve = R"(["r","d","","","doc","T","sent",5,"c","e",null,null)";
  const Case cases[] = {
      {kSigner, value_outcome<SignatureSigner>, "ok"},
      {R"({"id":"s1","email":"a@x","name":"Ann"})", value_outcome<SignatureSigner>, "missing field `status`"},
      {R"({"id":"s1","email":"a@x","name":"Ann","status":"p","viewedAt":null})",
       value_outcome<SignatureSigner>, "ok"},
      {R"({"id":"s1","email":"a@x","name":"Ann","status":"p","role":null})", value_outcome<SignatureSigner>,
       "invalid type: null, expected a string"},
      {R"(["s","e","n","r",1,"p",null,null,null,"t","d",null])", value_outcome<SignatureSigner>, "ok"},
      {R"(["s","e","n","r",1,"p",null,null,null,"t","d"])", value_outcome<SignatureSigner>,
       "invalid length 11, expected struct SignatureSigner with 14 elements"},
      {twelve + "]", value_outcome<SignatureRequest>, "ok"},
      {R"(["r","d","","","doc","T","sent",5,"c","e",null])", value_outcome<SignatureRequest>,
       "invalid length 11, expected struct SignatureRequest with 16 elements"},
      {R"({"id":"r","dealId":"d","documentId":"doc","documentTitle":"T","status":"s","createdBy":"5","createdAt":"c","expiresAt":"e"})",
       value_outcome<SignatureRequest>, "invalid type: string \"5\", expected i64"},
      {R"({"id":"r","dealId":"d","documentId":"doc","documentTitle":"T","status":"s","createdBy":5,"createdAt":"c","expiresAt":"e",)"
       R"("signers":[{"id":"s"}]})",
       value_outcome<SignatureRequest>, "missing field `email`"},
      {R"({"requestId":"r","title":"t","filename":"f","contentType":"text/html","executedAt":"x"})",
       value_outcome<ExecutedDocument>, "missing field `html`"},
      {R"(["r","t","h","f","c"])", value_outcome<ExecutedDocument>,
       "invalid length 5, expected struct ExecutedDocument with 6 elements"},
      {R"({"id":"p","rowId":"r","kind":"k","templateId":"t","templateVersion":1,"title":"T","body":"b","bodyFormat":"html",)"
       R"("substitutions":{"a":1},"renderedBy":2,"renderedAt":"x"})",
       value_outcome<RenderedPaper>, "invalid type: integer `1`, expected a string"},
      {R"(["p","r","k","t",1,"T","b","html",{}])", value_outcome<RenderedPaper>,
       "invalid length 9, expected struct RenderedPaper with 11 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.outcome) << c.text;
}

TEST(SignatureRecords, DefaultsAreWrittenBackWithEveryKey) {
  // The parse result is dereferenced unchecked because the literal is known to parse.
  auto signer = from_value<SignatureSigner>(*json::parse(kSigner));
  ASSERT_TRUE(signer);
  // Absent times come back as null, absent strings as "", numbers as 0 and flags as false, so all
  // 14 keys are written.
  EXPECT_EQ(
      to_text(*signer),
      R"({"id":"s1","email":"a@x","name":"Ann","role":"","order":0,"status":"pending","viewedAt":null,"signedAt":null,)"
      R"("declinedAt":null,"typedName":"","declineReason":"","remindedAt":null,"reminderCount":0,"blocked":false})");
  // createdBy is the number 5 here. The same record with the string "5" is refused in the table
  // above.
  auto request = from_value<SignatureRequest>(*json::parse(
      R"({"id":"r","dealId":"d","documentId":"doc","documentTitle":"T","status":"s","createdBy":5,"createdAt":"c","expiresAt":"e"})"));
  ASSERT_TRUE(request);
  EXPECT_EQ(
      to_text(*request),
      R"({"id":"r","dealId":"d","rowId":"","purpose":"","documentId":"doc","documentTitle":"T","status":"s",)"
      R"("createdBy":5,"createdAt":"c","expiresAt":"e","completedAt":null,"cancelledAt":null,"cancelledReason":"",)"
      R"("signingOrder":"","message":"","signers":[]})");
}

TEST(RenderedPaper, SubstitutionsAreWrittenInKeyOrder) {
  auto paper = from_value<RenderedPaper>(*json::parse(
      R"({"id":"p","rowId":"r","kind":"k","templateId":"t","templateVersion":1,"title":"T","body":"b","bodyFormat":"html",)"
      R"("substitutions":{"z":"1","m":"2","a":"3"},"renderedBy":2,"renderedAt":"x"})"));
  ASSERT_TRUE(paper);
  // Keys go in as z, m, a and come out as a, m, z. Including the renderedBy key in the searched
  // text also proves that nothing follows "z" inside the map.
  EXPECT_NE(to_text(*paper).find(R"("substitutions":{"a":"3","m":"2","z":"1"},"renderedBy":2)"),
            std::string::npos);
  // Answer text with a repeated substitution keeps the later one.
  auto repeated = from_text<RenderedPaper>(R"(["p","r","k","t",1,"T","b","html",{"a":"1","a":"2"},2,"x"])");
  // The array supplies all eleven fields by position, with the substitutions map ninth.
  ASSERT_TRUE(repeated) << repeated.error().message;
  EXPECT_EQ(repeated->substitutions.at("a"), "2");
}

}  // namespace
}  // namespace vantrel::records
