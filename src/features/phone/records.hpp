/*
 * Plain records for call history and voicemail, each followed by a VANTREL_RECORD that pairs its
 * members with the field names used in the data. They nest: a CallHistory holds RecentCall
 * entries, which may hold a CallOutcome, and a VoicemailPage holds VoicemailItem entries. The
 * quoted names are the contract with the other side, so a member can be renamed freely but its
 * string cannot.
 */
#pragma once

// The call history and voicemail records, as the platform sends them and the interface gets them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/engine.hpp"

namespace vantrel::features::phone {

struct CallOutcome {
  std::string result;
  // Kept as text and not parsed as a time here; an absent value stays distinct from an empty
  // string.
  std::optional<std::string> answered_at;
  uint64_t duration_seconds = 0;
};
VANTREL_RECORD(CallOutcome, "CallOutcome", field("result", &R::result), field("answered_at", &R::answered_at),
               field("duration_seconds", &R::duration_seconds))

struct RecentCall {
  int64_t id = 0;
  std::string contact_identifier;
  std::string contact_name;
  std::string direction;
  std::string occurred_at;
  std::string status;
  std::optional<CallOutcome> call;
};
VANTREL_RECORD(RecentCall, "RecentCall", field("id", &R::id), field("contact_identifier", &R::contact_identifier),
               field("contact_name", &R::contact_name), field("direction", &R::direction),
               field("occurred_at", &R::occurred_at), field("status", &R::status), field("call", &R::call))

struct CallHistory {
  std::vector<RecentCall> calls;
  // Carried separately from calls; nothing here ties it to calls.size().
  uint64_t total = 0;
};
VANTREL_RECORD(CallHistory, "CallHistory", field("calls", &R::calls), field("total", &R::total))

struct VoicemailItem {
  std::string id;
  std::string caller;
  std::string name;
  std::string date;
  uint64_t duration = 0;
  std::string status;
};
VANTREL_RECORD(VoicemailItem, "VoicemailItem", field("id", &R::id), field("caller", &R::caller),
               field("name", &R::name), field("date", &R::date), field("duration", &R::duration),
               field("status", &R::status))

struct VoicemailPage {
  std::vector<VoicemailItem> messages;
  std::string next;
};
VANTREL_RECORD(VoicemailPage, "VoicemailPage", field("messages", &R::messages), field("next", &R::next))

struct VoicemailAudio {
  std::string audio;
  std::string content_type;
  std::string transcript;
};
// "contentType" is the one field name here that differs from its member's spelling.
VANTREL_RECORD(VoicemailAudio, "VoicemailAudio", field("audio", &R::audio), field("contentType", &R::content_type),
               field("transcript", &R::transcript))

}  // namespace vantrel::features::phone
