/*
 * Serves the calendar page by relaying its reads, bookings, cancellations and preferences to the
 * platform. Most handlers use relay_data, while the range read takes the full answer and reshapes
 * it into a CalendarEvents record. The handlers keep no state, and register_commands is what makes
 * them reachable by name.
 */
#include "features/calendar/commands.hpp"

#include <string>
#include <utility>

#include "api/relay.hpp"
#include "core/json/values.hpp"
#include "records/engine.hpp"

namespace vantrel::features::calendar {
namespace {

using api::Method;
using api::relay;
using api::relay_data;
using json::str_field_or_empty;
using shell::App;

// The events of a range with the calendar account they come from, in the order the page reads them.
struct CalendarEvents {
  std::string provider;
  std::string account;
  std::string calendarId;
  Json entries;
  Json accounts;
};
// The names here are the keys the page sees, so renaming one changes the answer's shape.
VANTREL_RECORD(CalendarEvents, "CalendarEvents", field("provider", &R::provider),
               field("account", &R::account), field("calendarId", &R::calendarId),
               field("entries", &R::entries), field("accounts", &R::accounts))

// `calendar` and `accounts` are read from the whole answer before its `data` is taken out.
CalendarEvents calendar_events(Json answer) {
  // An answer without a calendar leaves the three texts empty, and one without accounts keeps the
  // empty array set below, so accounts is never null.
  CalendarEvents reply;
  reply.accounts = Json::array();
  if (answer.is_object()) {
    if (auto calendar = answer.find("calendar"); calendar != answer.end()) {
      reply.provider = str_field_or_empty(*calendar, "provider");
      reply.account = str_field_or_empty(*calendar, "account");
      reply.calendarId = str_field_or_empty(*calendar, "calendarId");
    }
    // Only an array is accepted: an answer with "accounts" set to null still yields [].
    if (auto accounts = answer.find("accounts"); accounts != answer.end() && accounts->is_array()) {
      reply.accounts = *accounts;
    }
  }
  reply.entries = api::take_data(std::move(answer));
  return reply;
}

Result<CalendarEvents> app_calendar_events(App& app, std::string from, std::string to) {
  // Uses relay and not relay_data, because the calendar and accounts sit beside "data" in the
  // answer.
  auto answer = relay(app, Method::get, route("v1/calendar/events").query("from", from).query("to", to));
  if (!answer) return std::unexpected(answer.error());
  return calendar_events(std::move(*answer));
}

// Reads the same path as the range query, but selects by record and not by dates.
api::PassedOn app_record_meetings(App& app, std::string definition_key, std::string row_id) {
  return relay_data(
      app, Method::get,
      route("v1/calendar/events").query("definitionKey", definition_key).query("rowId", row_id));
}

api::PassedOn app_book_meeting(App& app, Json input) {
  return relay_data(app, Method::post, route("v1/calendar/events"), std::move(input));
}

// A blank id is refused: it would otherwise call off the whole collection route.
api::PassedOn app_cancel_meeting(App& app, std::string id) {
  return relay_data(app, Method::del, route("v1/calendar/events/{}", unreserved_only(route_id("meeting", id))));
}

api::PassedOn app_calendar_prefs(App& app) {
  return relay_data(app, Method::get, route("v1/me/calendar"));
}

api::PassedOn app_save_calendar_prefs(App& app, Json patch) {
  return relay_data(app, Method::patch, route("v1/me/calendar"), std::move(patch));
}

}  // namespace

// Each list names the handler's parameters in their declared order, so reordering parameters means
// reordering the list too. The page's spelling may differ, as with definitionKey for
// definition_key.
void register_commands(shell::CommandTable& t) {
  t.async("app_calendar_events", app_calendar_events, {"app", "from", "to"});
  t.async("app_record_meetings", app_record_meetings, {"app", "definitionKey", "rowId"});
  t.async("app_book_meeting", app_book_meeting, {"app", "input"});
  t.async("app_cancel_meeting", app_cancel_meeting, {"app", "id"});
  t.async("app_calendar_prefs", app_calendar_prefs, {"app"});
  t.async("app_save_calendar_prefs", app_save_calendar_prefs, {"app", "patch"});
}

}  // namespace vantrel::features::calendar
