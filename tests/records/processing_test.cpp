/*
 * Checks how deal processing records, their nested events, documents and findings, and the AI
 * insights are read. The processing records go through the value reader, the insights through the
 * text reader, and the two treat repeated keys differently. The last test goes through the
 * function that takes a whole answer, with or without its data envelope, and puts a sentence for
 * the user in front of the reader's message.
 */
#include "features/deals/processing.hpp"

#include <gtest/gtest.h>

#include "record_cases.hpp"
#include "records/envelopes.hpp"

namespace vantrel::records {
namespace {

using testing::via_text;
using testing::via_value;

// A document without its type, reason, time and extractions, to show what those four become when
// left out.
constexpr const char* kDoc = R"({"id":"d","fileId":"f","fileName":"a.pdf","attemptNo":1,"outcome":"ok"})";

TEST(DealProcessing, ReadingRules) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // An object may leave out requestedAt, but an array may not: four elements stop just before it
  // and fail, while six reach past it and the three lists default to empty. The event
  // `[1,"queued"]` fails in the same way. Integers are strict, so neither 2.0 nor the string "2"
  // passes as an attempt number. A failure inside a nested record becomes the result of the whole
  // read, with no path to the place.
  const Case cases[] = {
      {"{}",
       R"({"id":"","status":"","finished":false,"externalJobId":"","requestedAt":null,"finishedAt":null,"events":[],"documents":[],"findings":[]})"},
      {R"(["j","done",true,"x"])", "invalid length 4, expected struct DealProcessing with 9 elements"},
      {R"(["j","done",true,"x",null,"t"])",
       R"({"id":"j","status":"done","finished":true,"externalJobId":"x","requestedAt":null,"finishedAt":"t","events":[],"documents":[],"findings":[]})"},
      {R"({"id":null})", "invalid type: null, expected a string"},
      {R"({"documents":[{"id":"d","fileId":"f","fileName":"a","attemptNo":1}]})", "missing field `outcome`"},
      {R"({"documents":[{"id":"d","fileId":"f","fileName":"a","attemptNo":2.0,"outcome":"ok"}]})",
       "invalid type: floating point `2.0`, expected i64"},
      {R"({"documents":[{"id":"d","fileId":"f","fileName":"a","attemptNo":"2","outcome":"ok"}]})",
       "invalid type: string \"2\", expected i64"},
      {R"({"findings":[{"fileId":"f"}]})", "missing field `kind`"},
      {R"({"events":[[1,"queued"]]})",
       "invalid length 2, expected struct DealProcessingEvent with 4 elements"},
      {"7", "invalid type: integer `7`, expected struct DealProcessing"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_value<DealProcessing>(c.text), c.expected) << c.text;
}

TEST(DealProcessing, NestedRecordsDefaultsAndPassThrough) {
  struct Case {
    std::string text;
    std::string (*read)(std::string_view);
    std::string expected;
  };
  // The repeated fileName ends as b because parsing to a value keeps the last one before the
  // record is built. In array form the eighth element, the time, must be given even if null,
  // whereas the ninth may be missing: seven elements fail and eight pass. A finding's payload is
  // passed through with any shape kept, but its object keys come out sorted at each level, so z, a
  // becomes a, b, y and z in the written text.
  const Case cases[] = {
      {kDoc, via_value<DealProcessingDocument>,
       R"({"id":"d","fileId":"f","fileName":"a.pdf","documentType":"","attemptNo":1,"outcome":"ok","reason":"","at":null,"extractions":null})"},
      {R"({"id":"d","fileId":"f","fileName":"a","fileName":"b","attemptNo":-1,"outcome":"ok","extractions":null})",
       via_value<DealProcessingDocument>,
       R"({"id":"d","fileId":"f","fileName":"b","documentType":"","attemptNo":-1,"outcome":"ok","reason":"","at":null,"extractions":null})"},
      {R"(["d","f","a","t",1,"ok","r",null])", via_value<DealProcessingDocument>,
       R"({"id":"d","fileId":"f","fileName":"a","documentType":"t","attemptNo":1,"outcome":"ok","reason":"r","at":null,"extractions":null})"},
      {R"(["d","f","a","t",1,"ok","r"])", via_value<DealProcessingDocument>,
       "invalid length 7, expected struct DealProcessingDocument with 9 elements"},
      {R"({"kind":"ocr"})", via_value<ProcessingFinding>,
       R"({"jobId":"","kind":"ocr","fileId":"","version":0,"payload":null,"processorRequestId":"","at":null})"},
      {R"({"kind":"ocr","payload":{"z":[1],"a":{"y":1,"b":2}}})", via_value<ProcessingFinding>,
       R"({"jobId":"","kind":"ocr","fileId":"","version":0,"payload":{"a":{"b":2,"y":1},"z":[1]},"processorRequestId":"","at":null})"},
      {R"({"seq":1,"event":"queued"})", via_value<DealProcessingEvent>,
       R"({"seq":1,"event":"queued","at":null,"detail":null})"},
      {R"({"seq":1,"event":"queued","detail":null,"at":"t"})", via_value<DealProcessingEvent>,
       R"({"seq":1,"event":"queued","at":"t","detail":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.expected) << c.text;
}

TEST(DealAiInsights, ReadInsideTheDataEnvelope) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // These rows use the text reader, which sees both summary keys and refuses the second. An empty
  // array is accepted because the four fields have defaults, but null is not taken as an empty
  // record.
  const Case cases[] = {
      {R"({"data":{}})", R"({"data":{"summary":"","insights":[],"model":"","generatedAt":""}})"},
      {R"({"data":[]})", R"({"data":{"summary":"","insights":[],"model":"","generatedAt":""}})"},
      {R"({"data":["s",["a","b"]]})",
       R"({"data":{"summary":"s","insights":["a","b"],"model":"","generatedAt":""}})"},
      {R"({"data":{"summary":"a","summary":"a"}})", "duplicate field `summary`"},
      {R"({"data":null})", "invalid type: null, expected struct DealAiInsights"},
      {R"({"data":"x"})", "invalid type: string \"x\", expected struct DealAiInsights"},
      {R"({"data":{"insights":null}})", "invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_text<Data<DealAiInsights>>(c.text), c.expected) << c.text;
}

TEST(DealProcessing, ReadFromTheHeldAnswer) {
  struct Case {
    const char* answer;
    const char* expected;
  };
  // The first two rows hold the same kind of record with and without the envelope. In the last one
  // the data key is present though null, so the null itself is read and refused, and the answer is
  // not tried as a bare record.
  const Case cases[] = {
      {R"({"data":{"id":"j","status":"done"}})", "j done"},
      {R"({"id":"j","status":"running"})", "j running"},
      {R"({"data":{"documents":[{"id":"d","fileId":"f","fileName":"a","attemptNo":1}]}})",
       "The processing ledger came back in a shape this app does not know: missing field `outcome`"},
      {R"({"data":null})",
       "The processing ledger came back in a shape this app does not know: invalid type: null, expected "
       "struct "
       "DealProcessing"},
  };
  for (const auto& c : cases) {
    auto r = read_deal_processing(*json::parse(c.answer));
    // Id and status are joined into one string, so a successful read can be compared in the same
    // column as an error message.
    EXPECT_EQ(r ? r->id + " " + r->status : r.error().message, c.expected) << c.answer;
  }
}

}  // namespace
}  // namespace vantrel::records
