/*
 * Serves the report and analytics commands by checking the input, relaying a request to the
 * platform and returning its answer. Catalogue, view, run, preview and share-listing answers must
 * first match a record type, either as passed-on text or as a parsed value; deletions and the
 * analytics skip that check. Saved views and previews share the same cleaning of the report
 * definition, so both send only what it lets through. The registration at the end ties each
 * function to its command name and argument names.
 */
#include "features/reports/commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "api/relay.hpp"
#include "context/endpoints.hpp"
#include "core/json/values.hpp"
#include "core/text.hpp"
#include "features/reports/records.hpp"
#include "features/reports/report_shapes.hpp"

namespace vantrel::features::reports {
namespace {

using api::Method;
using api::relay;
using api::relay_data;
using json::json_trimmed_str;
using shell::App;

// The answer's `data` (or the whole answer) once it has R's shape, handed on as it came.
template <class R>
api::PassedOn shaped(api::PassedOn answer) {
  // A failed request is returned unchanged, so the caller sees the relay's own error and not a
  // complaint about the shape.
  if (!answer) return answer;
  answer->narrow_to_member("data");
  return require_report_shape<R>(std::move(*answer));
}

// The same for an answer read as a value: one that is looked into after the check, or the answer to a
// body written in its declared order.
template <class R>
Result<Json> shaped_value(Result<Json> answer) {
  if (!answer) return answer;
  // Here the data is taken out of the parsed answer before the check, in place of the narrowing
  // that shaped does.
  return require_report_shape<R>(api::take_data(std::move(*answer)));
}

// Builds the refusal locally; callers return it before any request is sent.
std::unexpected<Failure> refuse_id(std::string_view kind) {
  return fail(fmt::format("That {} id is not one this workspace could have issued.", kind));
}

// --- Catalogue and saved views --------------------------------------------------------------------

struct ReportViewBody {
  // The body for both creating and changing a view. The whole view is sent each time, so a
  // description left out of the input goes out as empty text.
  std::string name;
  std::string description;
  ReportDefinition definition;
  std::string visibility;
};
VANTREL_RECORD(ReportViewBody, "ReportViewBody", field("name", &R::name),
               field("description", &R::description), field("definition", &R::definition),
               field("visibility", &R::visibility))

api::PassedOn report_catalogue(App& app) {
  return shaped<records::AppReportCatalogue>(relay(app, Method::get, route("v1/reports/catalogue")));
}

api::PassedOn list_report_views(App& app) {
  return shaped<records::AppReportViews>(relay(app, Method::get, route("v1/reports/views")));
}

// Any view id is sent as given: the platform judges an id it never issued.
Result<Json> save_report_view(Json input, std::optional<int64_t> view_id, App& app) {
  if (!input.is_object()) return fail("The view did not survive the trip to the shell.");
  ReportViewBody body;
  body.name = json_trimmed_str(input, "name");
  // The name is tested after trimming, so one made of blanks is refused. Name, definition and
  // visibility are checked in this order, and the first failure is the one reported.
  if (body.name.empty()) return fail("A report needs a name.");
  auto it = input.find("definition");
  // A missing definition is passed on as a null value, so shape_report_definition decides what to
  // say about it.
  auto definition = shape_report_definition(it != input.end() ? *it : Json());
  if (!definition) return std::unexpected(definition.error());
  body.definition = std::move(*definition);
  body.visibility = json_trimmed_str(input, "visibility");
  // A missing or blank visibility falls back to the narrower choice. The comparison below is
  // exact, so "Tenant" is refused.
  if (body.visibility.empty()) body.visibility = "private";
  if (body.visibility != "private" && body.visibility != "tenant") {
    return fail("A view is private, or shared with the workspace — nothing else.");
  }
  body.description = json_trimmed_str(input, "description");
  // Whether an id was given selects the request, not its value: an id of 0 still changes view 0
  // and does not create a new one.
  if (view_id) {
    return shaped_value<records::AppReportViewSaved>(
        relay(app, Method::patch, route("v1/reports/views/{}", *view_id), body));
  }
  return shaped_value<records::AppReportViewSaved>(relay(app, Method::post, route("v1/reports/views"), body));
}

Result<Json> delete_report_view(int64_t view_id, App& app) {
  // Ids start at 1; zero and negative values are refused without a request.
  if (view_id < 1) return refuse_id("report view");
  return relay_data(app, Method::del, route("v1/reports/views/{}", view_id));
}

// --- Runs and previews ----------------------------------------------------------------------------

api::PassedOn run_report_view(int64_t view_id, App& app) {
  if (view_id < 1) return refuse_id("report view");
  return shaped<records::AppReportRun>(
      relay(app, Method::post, route("v1/reports/views/{}/run", view_id), Json::object()));
}

Result<Json> run_report_preview(Json definition, App& app) {
  // The definition need not belong to a saved view. It goes through the same cleaning as in
  // save_report_view, and a refusal there ends the command before anything is sent.
  auto clean = shape_report_definition(definition);
  if (!clean) return std::unexpected(clean.error());
  // The definition goes out in its declared member order, so the answer comes back as a value; its
  // rows are at most the 1000 the clean definition asks for.
  return shaped_value<records::AppReportPreview>(relay(app, Method::post, route("v1/reports/preview"), *clean));
}

// --- Shares ---------------------------------------------------------------------------------------

struct ShareBody {
  // Both members are optional, and omit_none leaves an absent one out of the body instead of
  // sending null.
  std::optional<std::string> label;
  std::optional<std::string> expires_at;
};
VANTREL_RECORD(ShareBody, "ShareBody", field("label", &R::label).omit_none(),
               field("expires_at", &R::expires_at).omit_none())

Result<Json> publish_report_share(int64_t view_id, Json input, App& app) {
  if (view_id < 1) return refuse_id("report view");
  ShareBody body;
  // Input that is not an object is no error here: the share is then published with neither label
  // nor expiry. Blank text in either member also counts as not given.
  if (input.is_object()) {
    body.label = text::trimmed_or_none(json_trimmed_str(input, "label"));
    body.expires_at = text::trimmed_or_none(json_trimmed_str(input, "expires_at"));
  }
  auto published = shaped_value<records::AppReportSharePublished>(
      relay(app, Method::post, route("v1/reports/views/{}/shares", view_id), body));
  if (!published) return published;
  // The address is added after the shape check, on top of what the platform sent. If none can be
  // built the answer is still returned, because the share already exists by then. The object test
  // matters since only an object can take a named member.
  if (auto url = report_share_url(*published, context::app_api_base_url()); url && published->is_object()) {
    (*published)["url"] = std::move(*url);
  }
  return published;
}

api::PassedOn list_report_shares(int64_t view_id, App& app) {
  if (view_id < 1) return refuse_id("report view");
  return shaped<records::AppReportShares>(
      relay(app, Method::get, route("v1/reports/views/{}/shares", view_id)));
}

Result<Json> revoke_report_share(int64_t share_id, App& app) {
  // This is the id of the share itself, not of the view it was published from.
  if (share_id < 1) return refuse_id("share");
  return relay_data(app, Method::del, route("v1/reports/shares/{}", share_id));
}

// --- Windowed analytics: the platform's answer whole ---------------------------------------------

api::PassedOn app_lead_snapshot(App& app, std::string window) {
  // The window text is passed to the platform as given; no list of accepted values is kept here.
  return relay(app, Method::get, route("v1/leads/snapshot").query("window", window));
}
api::PassedOn app_agent_performance(App& app, std::string window) {
  return relay(app, Method::get, route("v1/agents/performance").query("window", window));
}
api::PassedOn app_submission_analytics(App& app, std::string window) {
  return relay(app, Method::get, route("v1/submissions/analytics").query("window", window));
}
// A blank row id is refused rather than sent as "v1/lenders//analytics".
api::PassedOn app_lender_analytics(App& app, std::string lender_row_id, std::string window) {
  return relay(app, Method::get,
               route("v1/lenders/{}/analytics", unreserved_only(route_id("lender row", lender_row_id)))
                   .query("window", window));
}
api::PassedOn app_portfolio_health(App& app) {
  return relay(app, Method::get, route("v1/portfolio/health"));
}
// 0 is "not given", for the weeks and the limit alike.
api::PassedOn app_portfolio_projection(App& app, uint32_t weeks) {
  Route r = route("v1/portfolio/projection");
  // With 12 the query carries weeks=12; with 0 it is left out and the choice is the platform's.
  if (weeks != 0) r.query("weeks", weeks);
  return relay(app, Method::get, r);
}
api::PassedOn app_portfolio_aging(App& app, bool overdue, std::string status, uint32_t limit) {
  Route r = route("v1/portfolio/aging");
  // Only true is sent, so false means no filter rather than a request for entries that are not
  // overdue. With overdue set, an empty status and a limit of 50, the query holds overdue and
  // limit but no status.
  if (overdue) r.query("overdue", true);
  if (!status.empty()) r.query("status", status);
  if (limit != 0) r.query("limit", limit);
  return relay(app, Method::get, r);
}

}  // namespace

// Each list names the function's parameters in their declared order, with "app" standing where the
// App reference is. Changing a signature therefore means changing its list too. The argument names
// are in camel case, as in viewId for view_id.
void register_commands(shell::CommandTable& t) {
  t.async("report_catalogue", report_catalogue, {"app"});
  t.async("list_report_views", list_report_views, {"app"});
  t.async("save_report_view", save_report_view, {"input", "viewId", "app"});
  t.async("delete_report_view", delete_report_view, {"viewId", "app"});
  t.async("run_report_view", run_report_view, {"viewId", "app"});
  t.async("run_report_preview", run_report_preview, {"definition", "app"});
  t.async("publish_report_share", publish_report_share, {"viewId", "input", "app"});
  t.async("list_report_shares", list_report_shares, {"viewId", "app"});
  t.async("revoke_report_share", revoke_report_share, {"shareId", "app"});
  t.async("app_lead_snapshot", app_lead_snapshot, {"app", "window"});
  t.async("app_agent_performance", app_agent_performance, {"app", "window"});
  t.async("app_submission_analytics", app_submission_analytics, {"app", "window"});
  t.async("app_lender_analytics", app_lender_analytics, {"app", "lenderRowId", "window"});
  t.async("app_portfolio_health", app_portfolio_health, {"app"});
  t.async("app_portfolio_projection", app_portfolio_projection, {"app", "weeks"});
  t.async("app_portfolio_aging", app_portfolio_aging, {"app", "overdue", "status", "limit"});
}

}  // namespace vantrel::features::reports
