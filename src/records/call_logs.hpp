/*
 * Declares call and text history in two shapes. A log entry holds the direction and the contact,
 * and its optional `call` or `text` member holds the details, so a reader has to test that member
 * before the optional fields inside it. `CallEntry` is flat instead, with the details beside the
 * entry's own fields. Each VANTREL_RECORD list ties keys to members and has to be kept in step
 * with the struct above it.
 */
#pragma once

// The platform's call and text logs (read only, snake_case, every field may be absent or null),
// and the call as the interface lists it (`CallEntry`, written only, camelCase).

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "records/engine.hpp"

namespace vantrel::records {

struct AppCallDetail {
  std::optional<std::string> provider;
  std::optional<std::string> started_at;
  // None means that no duration was given, which is not the same as a call of 0 seconds.
  std::optional<int64_t> duration_seconds;
  std::optional<std::string> result;
  std::optional<std::string> recording_url;
  std::optional<std::string> transcript;
  std::optional<std::string> ai_summary;
};
// The quoted strings are the keys on the wire and the member pointers say where each value goes,
// so renaming a member alone leaves the format unchanged.
VANTREL_RECORD(AppCallDetail, "AppCallDetail", field("provider", &R::provider),
               field("started_at", &R::started_at), field("duration_seconds", &R::duration_seconds),
               field("result", &R::result), field("recording_url", &R::recording_url),
               field("transcript", &R::transcript), field("ai_summary", &R::ai_summary))

struct AppCallLogEntry {
  std::optional<int64_t> id;
  std::optional<std::string> direction;
  std::optional<std::string> sender_name;
  std::optional<std::string> occurred_at;
  std::optional<std::string> contact_identifier;
  std::optional<std::string> contact_name;
  // An optional needs its complete type, so `AppCallDetail` has to be declared first. When this is
  // none, the entry still carries its direction and contact.
  std::optional<AppCallDetail> call;
};
VANTREL_RECORD(AppCallLogEntry, "AppCallLogEntry", field("id", &R::id), field("direction", &R::direction),
               field("sender_name", &R::sender_name), field("occurred_at", &R::occurred_at),
               field("contact_identifier", &R::contact_identifier), field("contact_name", &R::contact_name),
               field("call", &R::call))

// The text log's detail record. It shares its name with the message form (`AppTextDetail`), so
// reading errors of both say "struct AppTextDetail".
struct AppTextLogDetail {
  std::optional<std::string> provider;
  std::optional<int64_t> segment_count;
  std::optional<int64_t> media_count;
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;
};
VANTREL_RECORD(AppTextLogDetail, "AppTextDetail", field("provider", &R::provider),
               field("segment_count", &R::segment_count), field("media_count", &R::media_count),
               field("error_code", &R::error_code), field("error_message", &R::error_message))

struct AppTextLogEntry {
  std::optional<int64_t> id;
  std::optional<std::string> direction;
  std::optional<std::string> status;
  std::optional<std::string> sender_name;
  std::optional<std::string> content;
  std::optional<std::string> occurred_at;
  std::optional<std::string> contact_identifier;
  std::optional<std::string> contact_name;
  // Holds the log's own detail type, not the message form that is registered under the same name.
  std::optional<AppTextLogDetail> text;
};
VANTREL_RECORD(AppTextLogEntry, "AppTextLogEntry", field("id", &R::id), field("direction", &R::direction),
               field("status", &R::status), field("sender_name", &R::sender_name),
               field("content", &R::content), field("occurred_at", &R::occurred_at),
               field("contact_identifier", &R::contact_identifier), field("contact_name", &R::contact_name),
               field("text", &R::text))

// A call as the interface lists it. `extra` is always an object, empty unless a caller fills it; its
// keys are written in byte order.
struct CallEntry {
  // A text here, while `AppCallLogEntry::id` is an optional number, so filling one from the other
  // takes a conversion and a decision about a missing id.
  std::string id;
  std::string direction;
  std::optional<std::string> callerName;
  std::optional<std::string> callerNumber;
  std::optional<std::string> calleeName;
  std::optional<std::string> calleeNumber;
  std::optional<std::string> startedAt;
  std::optional<int64_t> durationSeconds;
  std::optional<std::string> result;
  std::optional<std::string> provider;
  std::optional<std::string> aiSummary;
  // Neither `AppCallLogEntry` nor `AppCallDetail` has a field of this name, so the value cannot
  // simply be copied across from a log entry.
  std::optional<std::string> aiNextSteps;
  std::optional<std::string> transcript;
  std::optional<std::string> recordingUrl;
  // A default-constructed Json is null; this initializer is what makes an untouched entry hold {}.
  Json extra = Json::object();
};
VANTREL_RECORD(CallEntry, "CallEntry", field("id", &R::id), field("direction", &R::direction),
               field("callerName", &R::callerName), field("callerNumber", &R::callerNumber),
               field("calleeName", &R::calleeName), field("calleeNumber", &R::calleeNumber),
               field("startedAt", &R::startedAt), field("durationSeconds", &R::durationSeconds),
               field("result", &R::result), field("provider", &R::provider),
               field("aiSummary", &R::aiSummary), field("aiNextSteps", &R::aiNextSteps),
               field("transcript", &R::transcript), field("recordingUrl", &R::recordingUrl),
               field("extra", &R::extra))

}  // namespace vantrel::records

// These lines name the same five types as the instantiate list in call_logs.cpp; a new record
// needs an entry in both.
VANTREL_RECORD_EXTERN(vantrel::records::AppCallDetail)
VANTREL_RECORD_EXTERN(vantrel::records::AppCallLogEntry)
VANTREL_RECORD_EXTERN(vantrel::records::AppTextLogDetail)
VANTREL_RECORD_EXTERN(vantrel::records::AppTextLogEntry)
VANTREL_RECORD_EXTERN(vantrel::records::CallEntry)
