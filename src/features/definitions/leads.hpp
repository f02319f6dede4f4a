#pragma once

// The lead record of the leads page, in both directions: a row of the page (cells keyed by column
// id, each column naming the lead field it carries in its `source`) becomes one flat `Lead`, and a
// patch of lead fields becomes the cells to write back. Beside it, the readers of the facet, call
// script and member answers the leads commands use.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "records/definitions.hpp"
#include "records/engine.hpp"
#include "records/rows.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::features::definitions {

struct LeadOwner {
  std::string id;
  std::string name;
};
VANTREL_RECORD(LeadOwner, "LeadOwner", field("id", &R::id), field("name", &R::name))

// The interface's lead: every key always written, in this order; the many keys the leads page has no
// column for keep their empty value.
struct Lead {
  std::string id;
  std::string business;
  std::string contact;
  std::string contactTitle;
  std::string email;
  std::string additionalEmails;
  std::string phone;
  std::string businessPhone;
  std::string mobilePhone;
  std::string additionalPhones;
  std::string address;
  std::string city;
  std::string state;
  std::string zip;
  std::string website;
  std::string status;
  std::optional<std::string> assignee;
  std::vector<LeadOwner> owners;
  std::optional<std::string> ownerId;
  std::optional<std::string> groupId;
  std::optional<std::string> importJobId;
  std::optional<std::string> prospectType;
  std::optional<std::string> sourceChannel;
  std::optional<std::string> followUp;
  std::string lastActivity;
  int64_t unreadResponses = 0;
  std::optional<std::string> lastResponse;
  std::optional<double> value;
  std::optional<std::string> source;
  std::vector<std::string> tags;
  std::string industry;
  double requested = 0;
  double monthlyRevenue = 0;
  int64_t timeInBusinessMonths = 0;
  int64_t fico = 0;
  uint8_t position = 1;
  std::optional<std::string> funder;
  std::optional<double> offer;
  std::optional<double> factorRate;
  std::optional<int64_t> termMonths;
  std::optional<std::string> docs;
  std::optional<std::string> submitted;
  std::string created;
  std::string notes;
  std::string appLink;
  std::string positionNames;
  std::string currentPositions;
  std::string reverseConsolidation;
  std::string statementsMissing;
  std::optional<std::string> smsStatus;
  std::string smsStatusText;
  std::string smsRemarks;
  std::optional<std::string> nextMessageOut;
  std::optional<std::string> lastMessageIn;
  std::optional<std::string> lastMessageOut;
  std::string ein;
  std::string businessStartDate;
  std::string employeeCount;
  std::optional<std::string> updated;
  std::string ssn;
  std::string ownerDob;
  std::string filesUrl;
  std::string smsResponseId;
  int64_t activityCount = 0;
  int64_t linkedFacilities = 0;
  std::string merchant;
};
VANTREL_RECORD(Lead, "Lead", field("id", &R::id), field("business", &R::business), field("contact", &R::contact),
               field("contactTitle", &R::contactTitle), field("email", &R::email),
               field("additionalEmails", &R::additionalEmails), field("phone", &R::phone),
               field("businessPhone", &R::businessPhone), field("mobilePhone", &R::mobilePhone),
               field("additionalPhones", &R::additionalPhones), field("address", &R::address),
               field("city", &R::city), field("state", &R::state), field("zip", &R::zip),
               field("website", &R::website), field("status", &R::status), field("assignee", &R::assignee),
               field("owners", &R::owners), field("ownerId", &R::ownerId), field("groupId", &R::groupId),
               field("importJobId", &R::importJobId), field("prospectType", &R::prospectType),
               field("sourceChannel", &R::sourceChannel), field("followUp", &R::followUp),
               field("lastActivity", &R::lastActivity), field("unreadResponses", &R::unreadResponses),
               field("lastResponse", &R::lastResponse), field("value", &R::value), field("source", &R::source),
               field("tags", &R::tags), field("industry", &R::industry), field("requested", &R::requested),
               field("monthlyRevenue", &R::monthlyRevenue),
               field("timeInBusinessMonths", &R::timeInBusinessMonths), field("fico", &R::fico),
               field("position", &R::position), field("funder", &R::funder), field("offer", &R::offer),
               field("factorRate", &R::factorRate), field("termMonths", &R::termMonths),
               field("docs", &R::docs), field("submitted", &R::submitted), field("created", &R::created),
               field("notes", &R::notes), field("appLink", &R::appLink),
               field("positionNames", &R::positionNames), field("currentPositions", &R::currentPositions),
               field("reverseConsolidation", &R::reverseConsolidation),
               field("statementsMissing", &R::statementsMissing), field("smsStatus", &R::smsStatus),
               field("smsStatusText", &R::smsStatusText), field("smsRemarks", &R::smsRemarks),
               field("nextMessageOut", &R::nextMessageOut), field("lastMessageIn", &R::lastMessageIn),
               field("lastMessageOut", &R::lastMessageOut), field("ein", &R::ein),
               field("businessStartDate", &R::businessStartDate), field("employeeCount", &R::employeeCount),
               field("updated", &R::updated), field("ssn", &R::ssn), field("ownerDob", &R::ownerDob),
               field("filesUrl", &R::filesUrl), field("smsResponseId", &R::smsResponseId),
               field("activityCount", &R::activityCount), field("linkedFacilities", &R::linkedFacilities),
               field("merchant", &R::merchant))

// The leads page's column of each source ("crm:lead.business" to the id of the column that holds it);
// where two columns share a source, the later one.
using LeadColumns = std::unordered_map<std::string, std::string>;

// The column map of the workspace's leads page (the first definition whose key is "leads").
Result<LeadColumns> fetch_leads_definition(shell::App& app);

// The trimmed text of the row's cell for the source; a source the page lacks, a missing cell and a cell
// that is not a JSON string all give empty text.
std::string lead_cell_text(const Json& row, const LeadColumns& columns, std::string_view source);

// An amount typed into a cell ("$25,000", "25k", "2.5K"): never negative, 0 when it does not read. The
// whole-number fields take it through records::saturating_i64 (cut toward zero, bounded, NaN is 0).
double lead_amount(std::string_view text);
// How many replies wait: 0 when blank, the number (raised to 0) when it is one, 1 for any other text.
int64_t lead_reply_count(std::string_view text);
// The lead's position, 1 to 3, from the first digit of the text.
uint8_t lead_position(std::string_view text);
// A JSON array of strings as it is; any other non-blank text as one tag.
std::vector<std::string> lead_tags(std::string_view text);

// Never fails: whatever the row holds, every key gets a value.
Lead lead_from_row(const Json& row, const LeadColumns& columns);
// The lead of a one-row read, or "The leads page answered no lead for that id.".
Result<Lead> lead_from_answer(const Json& answer, const LeadColumns& columns);

// The cells (column id to text) that store a patch of lead fields, the patch's keys walked in byte
// order. A key the page has no column for fails the whole patch, naming every such key.
Result<std::map<std::string, std::string>> lead_patch_cells(const std::vector<records::DefinitionColumn>& columns,
                                                            const Json& patch);

// Writes the patch to the lead's row on the leads page; the answer is not read.
Result<void> save_lead_row(shell::App& app, std::string_view row_id, const Json& patch);

// The first facet column whose key is "tags", or none.
const records::LeadFacetColumn* find_tags_facet(const std::vector<records::LeadFacetColumn>& columns);

// The values of the tags facet, in their order; with a search that is not blank, only those whose
// lower-cased value contains the lower-cased, trimmed search.
Result<std::vector<std::string>> decode_lead_facets(const Json& answer, const std::optional<std::string>& search);

// A call script as the interface reads it: `source_context.resolved_from` says where the script came
// from, and `can_clear` whether a script of the lead's own can be cleared.
Result<Json> lead_script_from_answer(const Json& answer, bool allow_clear);
// A script suggestion with `matched` always a boolean.
Result<Json> script_suggestion_from_answer(const Json& answer);

// Whether the member is an object whose "accountId" is a string equal to the id.
bool member_has_account_id(const Json& member, std::string_view account_id);
// The display name (else the e-mail) of the member with the account id, trimmed; the id itself when
// there is no such member or neither text is set.
std::string member_display_name(const Json& members, std::string_view account_id);
// The text of a JSON string, none for any other value.
std::optional<std::string> json_string_text(const Json& value);

}  // namespace vantrel::features::definitions

VANTREL_RECORD_EXTERN(vantrel::features::definitions::LeadOwner)
VANTREL_RECORD_EXTERN(vantrel::features::definitions::Lead)
