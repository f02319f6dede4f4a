// The values that the feature areas place into their routes and queries where the platform wants a
// stricter encoding than a path segment's: only letters, digits and "-._~" kept (a space as %20), or a
// form's encoding (a space as "+"). Every row sends one text that holds each character that could
// break a route apart or be read another way, and checks the exact path and query that arrive.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "features/files/files.hpp"
#include "features/registry.hpp"
#include "support/feature_test.hpp"
#include "support/record_pages.hpp"

namespace vantrel::features {
namespace {

// As the interface sends it (inside a JSON text) ...
constexpr std::string_view kValue = "a/b?c&d=e+f g:@\xC3\xA9%#~._-";
// ... with only letters, digits and "-._~" kept ...
constexpr std::string_view kUnreserved = "a%2Fb%3Fc%26d%3De%2Bf%20g%3A%40%C3%A9%25%23~._-";
// ... and as a form writes it: "*-._" kept, a space as "+".
constexpr std::string_view kForm = "a%2Fb%3Fc%26d%3De%2Bf+g%3A%40%C3%A9%25%23%7E._-";

// `text` with every "<v>" replaced by `with`.
std::string filled(std::string_view text, std::string_view with) {
  std::string out;
  // The header has no increment because the step differs: three characters past a placeholder, one
  // past anything else.
  for (std::size_t i = 0; i < text.size();) {
    // Near the end `substr` simply returns fewer than three characters, which cannot equal the
    // placeholder, so no separate bounds check is needed.
    if (text.substr(i, 3) == "<v>") {
      // The inserted text goes straight to `out` and is not scanned again, so a replacement is
      // never itself expanded. With "x" as the value, "rows/<v>/sla" becomes "rows/x/sla".
      out += with;
      i += 3;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// One command call and the request it must cause. The strings are templates: `expect_sent` fills
// the payload with the raw value, and the path and query with its encoded form.
struct Case {
  const char* command;
  const char* payload;  // "<v>" stands for the value as sent
  // Used twice: to set the canned answer and to pick this row's request out of the record.
  const char* method;
  const char* path;  // "<v>" stands for the value as it must arrive
  // Rows without a query leave this out, and the empty default is then compared like any other, so
  // an unexpected parameter fails the row.
  const char* query = "";
};

// Registers the commands of all feature areas, because the tables below mix routes from many of
// them.
class RouteValueEncoding : public vantrel::testing::FeatureTest<register_all_commands> {
 protected:
  // Every row's request arrives once with its path and query, whatever the command then reads of
  // the answer; a read it makes first (the record pages) is answered in full.
  template <std::size_t N>
  void expect_sent(const Case (&cases)[N], std::string_view encoded) {
    // Set once before the loop, since clearing the requests leaves the canned answers in place.
    // Commands that look up a definition first get what they need from it, such as the id
    // `def-deals` seen in some expected queries.
    fake.on("GET", "/v1/definitions").reply(200, vantrel::testing::record_pages_answer());
    for (const auto& c : cases) {
      // The value goes into the JSON text without escaping, which works because it has no quote,
      // backslash or control character. A new value with one of these would break the payload.
      const std::string payload = filled(c.payload, kValue);
      // The expected path is built from the constant handed in, not by calling an encoder, so the
      // test does not depend on the code it checks.
      const std::string path = filled(c.path, encoded);
      const std::string query = filled(c.query, encoded);
      // Drops the requests of the row before; otherwise a repeated route could be counted twice.
      fake.clear_requests();
      // The answer is set for the encoded path, and the comparison below uses the same spelling. A
      // command that encoded a character differently would leave no match.
      fake.on(c.method, path).reply(200, R"({"data":{}})");
      // The result is ignored on purpose: an empty `data` will not satisfy every command, but by
      // then the request has been recorded.
      call(c.command, payload);
      // Collects only the requests with this row's method and path, so that a definitions read
      // made beforehand does not disturb the count.
      std::vector<vantrel::testing::RecordedRequest> matching;
      for (const auto& r : fake.requests()) {
        if (r.method == c.method && r.path == path) matching.push_back(r);
      }
      // Exactly one is required, which catches a request sent twice as well as one that never
      // came. On failure the message lists what was sent, to show how the path differed.
      EXPECT_EQ(matching.size(), 1u) << c.command << " " << payload << " sent:\n"
                                     << ::testing::PrintToString(sent_lines());
      // Guards `front()`, which must not be called on an empty vector. The expectation above does
      // not stop the test, so the remaining rows still run.
      if (matching.size() == 1) {
        // The whole query is compared as one string, so the order of the parameters and the
        // absence of extra ones are fixed too.
        EXPECT_EQ(matching.front().query, query) << c.command << " " << payload;
      }
    }
  }
};

// Covers values that become path segments. Left as it is, the "/" in the value would split one
// segment into two, and the "?" would end the path early.
TEST_F(RouteValueEncoding, StrictRouteSegmentsKeepOnlyUnreservedCharacters) {
  // A command with several ids gets the value in each, so every position is tested: filling a
  // vendor slot puts it into the key, row and kind segments. Some rows also fix how the payload
  // picks the route: submission notes are read with GET but written with PUT once `notes` and
  // `version` are given, and `accept` decides whether the path ends in "accept" or "reject". Two
  // rows carry the value in the query as well, namely the whitelist `reason` and the analytics
  // `window`. Plain fillers such as "t" or "n" only complete the payload.
  const Case cases[] = {
      {"preview_board_transfer", R"({"sourceBoardId":"<v>","targetBoardId":"t"})", "POST",
       "/v1/boards/<v>/transfer-preview"},
      {"get_lead", R"({"id":"<v>"})", "GET", "/v1/definitions/leads/rows/<v>"},
      {"app_link_lender_workspace", R"({"rowId":"<v>","lenderTenantId":1})", "PUT",
       "/v1/lender-workspaces/<v>"},
      {"app_unlink_lender_workspace", R"({"rowId":"<v>"})", "DELETE", "/v1/lender-workspaces/<v>"},
      {"app_eligible_lenders", R"({"key":"<v>","rowId":"<v>"})", "GET",
       "/v1/definitions/<v>/rows/<v>/lenders/eligible"},
      {"app_deal_submission_notes", R"({"key":"<v>","rowId":"<v>"})", "GET",
       "/v1/definitions/<v>/rows/<v>/submission-notes"},
      {"app_deal_submission_notes", R"({"key":"<v>","rowId":"<v>","notes":"n","version":2})", "PUT",
       "/v1/definitions/<v>/rows/<v>/submission-notes"},
      {"app_contract_request_context", R"({"key":"<v>","rowId":"<v>"})", "GET",
       "/v1/definitions/<v>/rows/<v>/submissions/contract-request"},
      {"app_preview_contract_request", R"({"key":"<v>","rowId":"<v>","input":{}})", "POST",
       "/v1/definitions/<v>/rows/<v>/submissions/contract-request/preview"},
      {"app_polish_contract_request", R"({"key":"<v>","rowId":"<v>","input":{}})", "POST",
       "/v1/definitions/<v>/rows/<v>/submissions/contract-request/polish"},
      {"app_queue_contract_request", R"({"key":"<v>","rowId":"<v>","reviewId":"r","idempotencyKey":"k"})",
       "POST", "/v1/definitions/<v>/rows/<v>/submissions/mailer-actions"},
      {"app_prepare_send_submissions", R"({"key":"<v>","rowId":"<v>","package":{}})", "POST",
       "/v1/definitions/<v>/rows/<v>/submissions/prepare-send"},
      {"app_remove_processor_whitelist", R"({"entryId":"<v>","reason":"<v>"})", "DELETE",
       "/v1/workspace/processor/whitelist/<v>", "reason=<v>"},
      {"app_file_type_examples", R"({"documentType":"<v>"})", "GET",
       "/v1/workspace/processor/file-types/<v>/examples"},
      {"app_add_file_type_example",
       R"({"documentType":"<v>","file":{"name":"n","contentBase64":"","description":null}})", "POST",
       "/v1/workspace/processor/file-types/<v>/examples"},
      {"app_remove_file_type_example", R"({"documentType":"<v>","exampleId":"<v>"})", "DELETE",
       "/v1/workspace/processor/file-types/<v>/examples/<v>"},
      {"app_remove_processor_connection", R"({"mailbox":"<v>"})", "DELETE",
       "/v1/workspace/processor/connections/<v>"},
      {"app_add_processor_alias", R"({"mailbox":"<v>","address":"a@b.c","create":true})", "POST",
       "/v1/workspace/processor/connections/<v>/aliases"},
      {"app_remove_processor_alias", R"({"aliasId":"<v>"})", "DELETE", "/v1/workspace/processor/aliases/<v>"},
      {"app_processor_send_as", R"({"mailbox":"<v>"})", "GET",
       "/v1/workspace/processor/connections/<v>/send-as"},
      {"app_file_result_changes", R"({"fileId":"<v>"})", "GET", "/v1/files/<v>/result-changes"},
      {"app_decide_file_result_change", R"({"fileId":"<v>","changeId":"<v>","accept":true})", "POST",
       "/v1/files/<v>/result-changes/<v>/accept"},
      {"app_row_intake_review", R"({"key":"<v>","rowId":"<v>"})", "GET",
       "/v1/definitions/<v>/rows/<v>/intake-review"},
      {"app_decide_row_intake_change", R"({"key":"<v>","rowId":"<v>","changeId":"<v>","accept":false})",
       "POST", "/v1/definitions/<v>/rows/<v>/intake-review/<v>/reject"},
      {"app_record_sla", R"({"definitionKey":"<v>","rowId":"<v>"})", "GET",
       "/v1/definitions/<v>/rows/<v>/sla"},
      {"app_unpin_vendor_document", R"({"vendorId":"<v>","fileId":"<v>"})", "DELETE",
       "/v1/workspace/vendors/<v>/documents/<v>"},
      {"app_record_vendor_slots", R"({"definitionKey":"<v>","rowId":"<v>"})", "GET",
       "/v1/definitions/<v>/rows/<v>/vendor-slots"},
      {"app_fill_record_vendor_slot", R"({"definitionKey":"<v>","rowId":"<v>","kind":"<v>","vendorId":"v"})",
       "PUT", "/v1/definitions/<v>/rows/<v>/vendor-slots/<v>"},
      {"app_clear_record_vendor_slot", R"({"definitionKey":"<v>","rowId":"<v>","kind":"<v>"})", "DELETE",
       "/v1/definitions/<v>/rows/<v>/vendor-slots/<v>"},
      {"app_super_kycs", R"({"defKey":"<v>","rowId":"<v>"})", "GET",
       "/v1/definitions/<v>/rows/<v>/super-kyc"},
      {"app_create_super_kyc", R"({"defKey":"<v>","rowId":"<v>","email":"a@b.c","name":"n","sources":[]})",
       "POST", "/v1/definitions/<v>/rows/<v>/super-kyc"},
      {"app_super_kyc", R"({"defKey":"<v>","rowId":"<v>","id":"<v>"})", "GET",
       "/v1/definitions/<v>/rows/<v>/super-kyc/<v>"},
      {"app_stop_super_kyc", R"({"defKey":"<v>","rowId":"<v>","id":"<v>"})", "DELETE",
       "/v1/definitions/<v>/rows/<v>/super-kyc/<v>"},
      {"app_super_kyc_transactions",
       R"({"defKey":"<v>","rowId":"<v>","id":"<v>","account":"<v>","direction":"<v>","q":"<v>","cursor":"<v>"})",
       "GET", "/v1/definitions/<v>/rows/<v>/super-kyc/<v>/transactions",
       "account=<v>&direction=<v>&q=<v>&cursor=<v>"},
      {"app_acknowledge_super_kyc_finding", R"({"defKey":"<v>","rowId":"<v>","id":"<v>","findingId":"<v>"})",
       "POST", "/v1/definitions/<v>/rows/<v>/super-kyc/<v>/flags/<v>/acknowledge"},
      {"add_inbox_member", R"({"medium":"<v>","identifier":"<v>","accountId":"<v>"})", "PUT",
       "/v1/comms/inboxes/<v>/<v>/members/<v>"},
      {"remove_inbox_member", R"({"medium":"<v>","identifier":"<v>","accountId":"<v>"})", "DELETE",
       "/v1/comms/inboxes/<v>/<v>/members/<v>"},
      {"set_inbox_visibility", R"({"medium":"<v>","identifier":"<v>","visibility":"team"})", "PUT",
       "/v1/comms/inboxes/<v>/<v>/visibility"},
      {"import_connection_contacts", R"({"connectionId":"<v>"})", "POST",
       "/v1/comms/connections/<v>/contacts/import"},
      {"connection_contact_import", R"({"connectionId":"<v>"})", "GET", "/v1/comms/connections/<v>/contacts"},
      {"import_connection_aliases", R"({"connectionId":"<v>"})", "POST",
       "/v1/comms/connections/<v>/aliases/import"},
      {"connection_aliases", R"({"connectionId":"<v>"})", "GET", "/v1/comms/connections/<v>/aliases"},
      {"update_ulo_memory", R"({"id":"<v>","patch":{}})", "PATCH", "/v1/ulo/memories/<v>"},
      {"delete_ulo_memory", R"({"id":"<v>"})", "DELETE", "/v1/ulo/memories/<v>"},
      {"ulo_session", R"({"id":"<v>"})", "GET", "/v1/ulo/sessions/<v>"},
      {"app_cancel_meeting", R"({"id":"<v>"})", "DELETE", "/v1/calendar/events/<v>"},
      {"app_lender_analytics", R"({"lenderRowId":"<v>","window":"<v>"})", "GET", "/v1/lenders/<v>/analytics",
       "window=<v>"},
      {"cloud_file_bytes", R"({"source":"<v>","id":"<v>"})", "GET", "/v1/cloud-files/<v>/<v>/content"},
  };
  // With `kUnreserved` a space must arrive as %20 in the path and in the query alike.
  expect_sent(cases, kUnreserved);

  // A Drive export is asked for by the workbook import, with the id and tab its link named.
  const std::string value(kValue);
  // Copied into a `std::string` because the paths below are joined with `+`, which does not accept
  // a string literal next to a `string_view`.
  const std::string encoded(kUnreserved);
  // Removes what the table left behind, so that `last_request` can only return the export.
  fake.clear_requests();
  // Set on the encoded path, like the rows of the table, so the call finds its answer only if the
  // file id was encoded the same way.
  fake.on("GET", "/v1/drive/files/" + encoded + "/export").reply(200, R"({"data":{}})");
  // Called as a function on `app` instead of through a command name, which is why it stands
  // outside the table. All three arguments hold the difficult text, so the file id in the path and
  // both query values must each be encoded.
  EXPECT_TRUE(files::export_drive_file(app, value, value, value));
  const auto sent = fake.last_request();
  // Stops here if nothing was sent, because the lines below dereference the request.
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->path, "/v1/drive/files/" + encoded + "/export");
  // The order is part of the check: `format` comes first, then `gid`.
  EXPECT_EQ(sent->query, "format=" + encoded + "&gid=" + encoded);
}

// Covers values that follow a "=" in the query. An unencoded "&" in the value would start a new
// parameter, and a bare "+" could be read back as a space.
TEST_F(RouteValueEncoding, QueryValuesKeepOnlyUnreservedCharacters) {
  // Besides the encoding, the rows fix how payload fields become parameters. Page 1 with a size of
  // 25 turns into "limit=25&offset=0", whereas a search with limit 0 and offset 0 sends neither.
  // In the facets row the filter's column name is encoded too, but the brackets of "filter[...]"
  // around it stay literal. Some names change on the way: `conversation_id` arrives as
  // `thread_id`, and `search` as `q`. Rows for deals keep a plain key in the path, so the value
  // under test appears only in the query.
  const Case cases[] = {
      {"app_list_tasks", R"({"entityRef":"<v>"})", "GET", "/v1/tasks", "entityRef=<v>"},
      {"list_task_queue", R"({"queueType":"<v>","page":1,"pageSize":25})", "GET", "/v1/tasks",
       "limit=25&offset=0&queue=<v>"},
      {"app_undo_last", R"({"op":"<v>"})", "POST", "/v1/undo/last", "op=<v>"},
      {"app_search", R"({"q":"<v>","limit":0,"offset":0})", "GET", "/v1/search", "q=<v>"},
      {"app_record_feed", R"({"key":"deals","rowId":"1","kind":"<v>","cursor":"<v>","limit":20})", "GET",
       "/v1/definitions/deals/rows/1/feed", "kind=<v>&cursor=<v>&limit=20"},
      {"app_clear_feed_reaction", R"({"key":"deals","rowId":"1","itemKind":"<v>","itemId":"<v>"})", "DELETE",
       "/v1/definitions/deals/rows/1/feed/reactions", "itemKind=<v>&itemId=<v>"},
      {"app_definition_rows", R"({"key":"deals","view":"<v>","dealRowId":"<v>"})", "GET",
       "/v1/definitions/deals/rows", "view=<v>&dealRowId=<v>"},
      {"app_definition_labels", R"({"key":"deals","column":"<v>"})", "GET", "/v1/definitions/deals/labels",
       "column=<v>"},
      {"app_definition_facets",
       R"({"key":"deals","narrowing":{"q":"<v>","group":"<v>","filters":{"<v>":["<v>"]}}})", "GET",
       "/v1/definitions/deals/facets", "q=<v>&group=<v>&filter[<v>]=<v>"},
      {"app_page_rows_page",
       R"({"page":{"definition":"deals"},"limit":5,"offset":0,"sort":"<v>","dir":"<v>","narrowing":{"q":"<v>"}})",
       "GET", "/v1/definitions/deals/rows", "limit=5&offset=0&sort=<v>&dir=<v>&q=<v>"},
      {"app_suggest_vocabulary", R"({"header":"<v>","prefix":"<v>"})", "GET", "/v1/workspace/vocabulary",
       "header=<v>&prefix=<v>"},
      {"list_leads", R"({"page":1,"pageSize":25,"search":"<v>"})", "GET", "/v1/definitions/leads/rows",
       "limit=25&offset=0&q=<v>"},
      {"list_deal_texts", R"({"id":"<v>"})", "GET", "/v1/comms/texts",
       "limit=200&definitionId=def-deals&rowId=<v>"},
      {"list_deal_calls", R"({"id":"<v>"})", "GET", "/v1/comms/calls",
       "limit=200&definitionId=def-deals&rowId=<v>"},
      {"get_deal_outcome", R"({"id":"<v>"})", "GET", "/v1/servicing/outcomes", "rowId=<v>"},
      {"list_deal_schedules", R"({"id":"<v>"})", "GET", "/v1/payment-schedules", "dealRowId=<v>"},
      {"list_deal_obligations", R"({"id":"<v>"})", "GET", "/v1/obligations", "dealRowId=<v>"},
      {"list_deal_cash_flows", R"({"id":"<v>"})", "GET", "/v1/cash-flows", "dealRowId=<v>"},
      {"entity_threads", R"({"entityType":"deals","entityId":"<v>"})", "GET", "/v1/comms/conversations",
       "limit=50&offset=0&definitionId=def-deals&rowId=<v>"},
      {"list_accounting_deals", R"({"filters":{"status":"<v>"}})", "GET", "/v1/accounting/deals",
       "limit=50&status=<v>"},
      {"app_deal_transition_requirements", R"({"id":"1","to":"<v>"})", "GET",
       "/v1/definitions/deals/rows/1/transition/requirements", "to=<v>"},
      {"app_form_analytics", R"({"formId":"F7","window":"<v>"})", "GET", "/v1/forms/F7/analytics",
       "window=<v>"},
      {"app_eligible_lenders", R"({"key":"deals","rowId":"1","state":"<v>","product":"<v>"})", "GET",
       "/v1/definitions/deals/rows/1/lenders/eligible", "state=<v>&product=<v>"},
      {"app_submission_shares", R"({"rowId":"<v>"})", "GET", "/v1/submissions", "rowId=<v>"},
      {"app_result_mappings", R"({"documentType":"<v>"})", "GET", "/v1/workspace/processor/result-mappings",
       "documentType=<v>"},
      {"list_threads", R"({"status":"<v>","limit":200})", "GET", "/v1/threads", "limit=200&status=<v>"},
      {"ulo_sessions", R"({"record":"<v>"})", "GET", "/v1/ulo/sessions", "record=<v>"},
      {"ulo_transcripts", R"({"query":{"since":"<v>","surface":"<v>","conversation_id":"<v>","q":"<v>"}})",
       "GET", "/v1/ulo/threads", "since=<v>&surface=<v>&thread_id=<v>&q=<v>"},
      {"app_calendar_events", R"({"from":"<v>","to":"<v>"})", "GET", "/v1/calendar/events",
       "from=<v>&to=<v>"},
      {"app_record_meetings", R"({"definitionKey":"<v>","rowId":"<v>"})", "GET", "/v1/calendar/events",
       "definitionKey=<v>&rowId=<v>"},
      {"app_lead_snapshot", R"({"window":"<v>"})", "GET", "/v1/leads/snapshot", "window=<v>"},
      {"app_agent_performance", R"({"window":"<v>"})", "GET", "/v1/agents/performance", "window=<v>"},
      {"app_submission_analytics", R"({"window":"<v>"})", "GET", "/v1/submissions/analytics", "window=<v>"},
      {"app_portfolio_aging", R"({"overdue":false,"status":"<v>","limit":0})", "GET", "/v1/portfolio/aging",
       "status=<v>"},
      {"drive_files", R"({"kind":"<v>","search":"<v>","pageToken":"<v>"})", "GET", "/v1/drive/files",
       "kind=<v>&q=<v>&pageToken=<v>"},
      {"one_drive_files", R"({"search":"<v>","pageToken":"<v>"})", "GET", "/v1/onedrive/files",
       "q=<v>&pageToken=<v>"},
      {"one_drive_shared_workbook", R"({"link":"<v>"})", "GET", "/v1/onedrive/shared-workbook", "link=<v>"},
      {"app_my_usage", R"({"window":"<v>"})", "GET", "/v1/me/usage/summary", "window=<v>"},
      {"app_workspace_usage", R"({"window":"<v>"})", "GET", "/v1/workspace/usage/summary", "window=<v>"},
      {"app_workspace_usage_events", R"({"window":"<v>","feature":"<v>","cursor":"<v>"})", "GET",
       "/v1/workspace/usage/events", "window=<v>&feature=<v>&cursor=<v>"},
      {"app_drive_folders", R"({"parent":"<v>"})", "GET", "/v1/workspace/drive-folders", "parent=<v>"},
  };
  // The same constant as for the route segments, so a query value and a path segment are held to
  // one spelling here.
  expect_sent(cases, kUnreserved);
}

// Covers the few commands that write their query as a form does. Two characters tell the encodings
// apart: the space becomes "+" instead of %20, and "~" becomes %7E instead of staying. A real plus
// is %2B in both, so "e+f g" arrives as "e%2Bf+g" and can still be read back.
TEST_F(RouteValueEncoding, FormQueriesWriteASpaceAsPlus) {
  // The `action` of the accounting command selects the route, so "profitLoss" asks for
  // "profit-loss" and "transactions" for "bank-transactions". Parameters follow the command's own
  // order, not the payload's: `query` is given first but arrives after `tag`.
  const Case cases[] = {
      {"accounting_book", R"({"action":"profitLoss","input":{"from":"<v>","currency":"<v>"}})", "GET",
       "/v1/accounting/profit-loss", "from=<v>&currency=<v>"},
      {"accounting_book", R"({"action":"transactions","input":{"query":"<v>","tag":"<v>"}})", "GET",
       "/v1/accounting/bank-transactions", "tag=<v>&query=<v>"},
      {"ulo_trace_read", R"({"before":"<v>"})", "GET", "/v1/ulo/traces", "before=<v>"},
  };
  // Only the expected spelling changes; the value sent and the matching are the same as for the
  // strict tables. A command moved to the other encoding has to move to the other table too.
  expect_sent(cases, kForm);
}

}  // namespace
}  // namespace vantrel::features
