/*
 * Describes the shapes that report answers must have before they are passed on. Each record pairs
 * a struct with a field list; a field marked or_default may be missing, while one without the mark
 * makes the whole check fail when absent. The larger records nest the smaller ones, so a bad view
 * or column list inside a run fails the run. Result rows are the exception, with handwritten
 * functions that look no further than the outer object.
 */
#pragma once

// Report records. They are shape checks: a report command reads the answer's `data` as one of
// these and, when it reads, hands that same value on, so none of them is ever written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "records/engine.hpp"

namespace vantrel::records {

// A choice must have a key, but its label may be missing. The catalogue uses this one shape for
// aggregates, operators and periods.
struct AppReportChoice {
  std::string key;
  std::string label;
};
VANTREL_RECORD(AppReportChoice, "AppReportChoice", field("key", &R::key),
               field("label", &R::label).or_default())

struct AppReportField {
  std::string key;
  std::string label;
  std::string kind;
  std::string unit;
  std::string help;
  bool identifying = false;
};
// Besides the key, the kind is required here; a field without it fails the whole catalogue. The
// remaining members are optional.
VANTREL_RECORD(AppReportField, "AppReportField", field("key", &R::key),
               field("label", &R::label).or_default(), field("kind", &R::kind),
               field("unit", &R::unit).or_default(), field("help", &R::help).or_default(),
               field("identifying", &R::identifying).or_default())

struct AppReportSource {
  std::string key;
  std::string label;
  std::vector<AppReportField> fields;
};
// A source without a field list reads as one with no fields.
VANTREL_RECORD(AppReportSource, "AppReportSource", field("key", &R::key),
               field("label", &R::label).or_default(), field("fields", &R::fields).or_default())

struct AppReportCatalogue {
  std::vector<AppReportSource> sources;
  std::vector<AppReportChoice> aggregates;
  std::vector<AppReportChoice> operators;
  std::vector<AppReportChoice> periods;
  int64_t max_rows = 0;
};
// Only the sources are required. A catalogue without max_rows passes with the value 0, which then
// means "not stated".
VANTREL_RECORD(AppReportCatalogue, "AppReportCatalogue", field("sources", &R::sources),
               field("aggregates", &R::aggregates).or_default(),
               field("operators", &R::operators).or_default(), field("periods", &R::periods).or_default(),
               field("max_rows", &R::max_rows).or_default())

// `definition` is the view's report definition, not looked into.
struct AppReportView {
  int64_t id = 0;
  std::string name;
  std::string description;
  Json definition;
  std::string visibility;
  bool is_system = false;
  int64_t owner_user_id = 0;
};
// The id alone is required, so an entry holding nothing but an id passes the check. The definition
// is kept as a plain JSON value whatever its form.
VANTREL_RECORD(AppReportView, "AppReportView", field("id", &R::id), field("name", &R::name).or_default(),
               field("description", &R::description).or_default(),
               field("definition", &R::definition).or_default(),
               field("visibility", &R::visibility).or_default(),
               field("is_system", &R::is_system).or_default(),
               field("owner_user_id", &R::owner_user_id).or_default())

struct AppReportViews {
  std::vector<AppReportView> views;
};
// An answer without the views member fails, whereas an empty list passes.
VANTREL_RECORD(AppReportViews, "AppReportViews", field("views", &R::views))

struct AppReportViewSaved {
  AppReportView view;
};
VANTREL_RECORD(AppReportViewSaved, "AppReportViewSaved", field("view", &R::view))

// A row of a result: an object of any keys and values, nothing tying them to `columns`. Reading one
// only proves that it is an object; nothing of it is kept, since the answer is handed on as it came.
struct AppReportRow {};

// Handwritten because a row has no fixed fields to list. It works with any source type that offers
// peek, invalid_type and skip_value.
template <class Src>
bool vantrel_read(Src& src, AppReportRow&) {
  const json::Kind kind = src.peek();
  // The source has already failed at this point, so no second error about the type is added.
  if (kind == json::Kind::Error) return false;
  if (kind != json::Kind::Object) return src.invalid_type("a map");
  // Skipping moves the source past the whole object, which lets the reading of the rows go on with
  // the next one.
  return src.skip_value();
}
// The same wording as in the type error above; keep the two in step.
inline std::string vantrel_expected(const AppReportRow*) {
  return "a map";
}
// The contents of a row were never stored, so an empty object is all that can be written; the
// value form below does the same.
inline void vantrel_write(std::string& out, const AppReportRow&) {
  out += "{}";
}
inline Json vantrel_to_value(const AppReportRow&) {
  return Json::object();
}

struct AppReportResult {
  std::vector<std::string> columns;
  std::vector<AppReportRow> rows;
  bool truncated = false;
};
// Every member is optional, so an empty object passes as a result with no columns and no rows.
VANTREL_RECORD(AppReportResult, "AppReportResult", field("columns", &R::columns).or_default(),
               field("rows", &R::rows).or_default(), field("truncated", &R::truncated).or_default())

struct AppReportRun {
  AppReportView view;
  AppReportResult result;
};
// Both members are required: a run without its view fails, even though nearly everything inside
// the view may be missing.
VANTREL_RECORD(AppReportRun, "AppReportRun", field("view", &R::view), field("result", &R::result))

struct AppReportPreview {
  AppReportResult result;
};
VANTREL_RECORD(AppReportPreview, "AppReportPreview", field("result", &R::result))

// The timestamps may also be left off the end of the array form.
struct AppReportShare {
  int64_t id = 0;
  int64_t view_id = 0;
  std::string label;
  std::optional<std::string> created_at;
  std::optional<std::string> expires_at;
  std::optional<std::string> last_viewed_at;
  int64_t view_count = 0;
  std::optional<std::string> revoked_at;
};
// A missing timestamp stays empty instead of becoming blank text, which keeps "never revoked"
// apart from a revocation time. Only the id is required.
VANTREL_RECORD(AppReportShare, "AppReportShare", field("id", &R::id),
               field("view_id", &R::view_id).or_default(), field("label", &R::label).or_default(),
               field("created_at", &R::created_at).or_default(),
               field("expires_at", &R::expires_at).or_default(),
               field("last_viewed_at", &R::last_viewed_at).or_default(),
               field("view_count", &R::view_count).or_default(),
               field("revoked_at", &R::revoked_at).or_default())

struct AppReportShares {
  std::vector<AppReportShare> shares;
};
VANTREL_RECORD(AppReportShares, "AppReportShares", field("shares", &R::shares))

struct AppReportSharePublished {
  AppReportShare share;
  std::string token;
  std::string path;
};
// The share is required, but an answer without token or path still passes the check.
VANTREL_RECORD(AppReportSharePublished, "AppReportSharePublished", field("share", &R::share),
               field("token", &R::token).or_default(), field("path", &R::path).or_default())

}  // namespace vantrel::records

// These stand outside the namespace and so use full names. The list matches the VANTREL_RECORD
// entries above; AppReportRow is not in it, as it has its own functions.
VANTREL_RECORD_EXTERN(vantrel::records::AppReportChoice)
VANTREL_RECORD_EXTERN(vantrel::records::AppReportField)
VANTREL_RECORD_EXTERN(vantrel::records::AppReportSource)
VANTREL_RECORD_EXTERN(vantrel::records::AppReportCatalogue)
VANTREL_RECORD_EXTERN(vantrel::records::AppReportView)
VANTREL_RECORD_EXTERN(vantrel::records::AppReportViews)
VANTREL_RECORD_EXTERN(vantrel::records::AppReportViewSaved)
VANTREL_RECORD_EXTERN(vantrel::records::AppReportResult)
VANTREL_RECORD_EXTERN(vantrel::records::AppReportRun)
VANTREL_RECORD_EXTERN(vantrel::records::AppReportPreview)
VANTREL_RECORD_EXTERN(vantrel::records::AppReportShare)
VANTREL_RECORD_EXTERN(vantrel::records::AppReportShares)
VANTREL_RECORD_EXTERN(vantrel::records::AppReportSharePublished)
