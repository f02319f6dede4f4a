/*
 * Serves canned JSON from a fake platform and checks how three facility reads turn it into
 * records. The fake's base URL must be in TARNWICK_CRM_URL before the first read. A result is
 * tested for success before its value is used, and timeline entries and submissions then go
 * through a second shaping step that settles defaults and fallbacks.
 */
#include "features/deals/deal_reads.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/fake_platform.hpp"

namespace vantrel::features::deals {
namespace {

TEST(DealReads, ShapeTheirRecords) {
  vantrel::testing::FakePlatform fake_;
  fake_.on("GET", "/api/v1/facilities/-5/tasks").reply(200, R"({"data":null})");
  fake_.on("GET", "/api/v1/facilities/7/timeline")
      .reply(
          200,
          R"({"data":[{"id":17,"event_type":"   ","entity_name":"   ","summary":"s"},{"id":"ev_17"},{"id":true}]})");
  fake_.on("GET", "/api/v1/facilities/7/submissions")
      .reply(200, R"({"data":[{"id":3,"capital_source":{"id":"17","name":"  "},"lender_name":" Acme ",
          "requested_amount":"25000.50","offered_amount":0,"approved_term_days":0,"facility":1,"counterparty":2,
          "zeta":1,"alpha":2,"created_at":"c"}]})");
  setenv("TARNWICK_CRM_URL", fake_.base_url().c_str(), 1);

  // A null data member reads as an empty list, not as an error.
  auto tasks = crm_facility_tasks("t", -5);
  ASSERT_TRUE(tasks) << tasks.error().text;
  EXPECT_TRUE(tasks->empty());

  auto timeline = crm_facility_timeline("t", 7);
  ASSERT_TRUE(timeline) << timeline.error().text;
  ASSERT_EQ(timeline->size(), 3u);
  auto first = deal_activity_from_server((*timeline)[0]);
  EXPECT_EQ(first.id, "17");
  // Blank text survives in eventType, while a blank entityName becomes null.
  EXPECT_EQ(first.eventType, "   ");
  EXPECT_EQ(first.entityName, std::nullopt);
  EXPECT_EQ(deal_activity_from_server((*timeline)[1]).id, "ev_17");
  // The id true is neither text nor number, so it shapes to an empty id, yet the entry still
  // counts towards the three.
  EXPECT_EQ(deal_activity_from_server((*timeline)[2]).id, "");
  EXPECT_EQ(
      records::to_text(first),
      R"({"id":"17","eventType":"   ","entityType":null,"entityName":null,"actorName":null,"summary":"s","createdAt":null})");

  auto submissions = crm_facility_submissions("t", 7);
  ASSERT_TRUE(submissions) << submissions.error().text;
  ASSERT_EQ(submissions->size(), 1u);
  EXPECT_EQ((*submissions)[0].capital_source->id, 17);
  auto shaped = deal_submission_from_server((*submissions)[0]);
  EXPECT_EQ(shaped.id, "3");
  // The capital source's name is blank, so the lender comes from lender_name with its spaces kept.
  EXPECT_EQ(shaped.lender, " Acme ");
  EXPECT_EQ(shaped.status, "new");
  EXPECT_EQ(shaped.requestedAmount, 25000.5);
  // Zero amounts and zero terms shape to absent values.
  EXPECT_EQ(shaped.offeredAmount, std::nullopt);
  EXPECT_EQ(shaped.approvedTermDays, std::nullopt);
  EXPECT_EQ(shaped.updated, "c");
  EXPECT_EQ(records::to_text(shaped.extra), R"({"alpha":2,"lender_name":" Acme ","zeta":1})");
  unsetenv("TARNWICK_CRM_URL");
}

}  // namespace
}  // namespace vantrel::features::deals
