#pragma once

// A deal's submission to a capital source as the CRM reports it. Read only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/engine.hpp"

namespace vantrel::records {

struct ServerCapitalSource {
  std::optional<int64_t> id;  // numeric text is common here
  std::optional<std::string> name;
};
VANTREL_RECORD(ServerCapitalSource, "ServerCapitalSource", field("id", &R::id).lenient(),
               field("name", &R::name))

// Every key the record does not name is kept in `extra`, so a submission carries whatever the CRM
// adds without this side knowing it. That also means there is no array form.
struct ServerSubmission {
  std::optional<int64_t> id;
  std::optional<ServerCapitalSource> capital_source;
  std::optional<std::string> lender_name;
  std::optional<std::string> status;
  std::optional<std::string> sent_at;
  std::optional<double> requested_amount;
  std::optional<double> offered_amount;
  std::optional<double> approved_amount;
  std::optional<int64_t> approved_term_days;
  std::optional<double> approved_payback_amount;
  std::optional<std::string> decline_reason;
  std::optional<std::string> notes;
  std::optional<std::vector<Json>> stips_files;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::map<std::string, Json> extra;
};
VANTREL_RECORD(ServerSubmission, "ServerSubmission", field("id", &R::id),
               field("capital_source", &R::capital_source), field("lender_name", &R::lender_name),
               field("status", &R::status), field("sent_at", &R::sent_at),
               field("requested_amount", &R::requested_amount).lenient(),
               field("offered_amount", &R::offered_amount).lenient(),
               field("approved_amount", &R::approved_amount).lenient(),
               field("approved_term_days", &R::approved_term_days),
               field("approved_payback_amount", &R::approved_payback_amount).lenient(),
               field("decline_reason", &R::decline_reason), field("notes", &R::notes),
               field("stips_files", &R::stips_files), field("created_at", &R::created_at),
               field("updated_at", &R::updated_at), field("extra", &R::extra).flatten())

}  // namespace vantrel::records

VANTREL_RECORD_EXTERN(vantrel::records::ServerCapitalSource)
VANTREL_RECORD_EXTERN(vantrel::records::ServerSubmission)
