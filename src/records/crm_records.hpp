/*
 * Declares plain data records, each followed by the list that ties its keys to its members. They
 * nest from the inside out: `MeEnvelope` leads through `MeData` to `MeUser`, `AccessPolicy` and
 * `AccessResource`, `ServerTenantUser` leads through `RoleAssignment` to `RoleRef`, and `Wire`
 * holds `WireMember`. Inner types therefore have to be declared before the types that hold them.
 * Two kinds of gap are kept apart: an optional member stays none, while a plain member with a
 * default takes that default and no longer shows that its key was absent.
 */
#pragma once

// What the CRM API answers about tokens, the signed-in user, the workspace and its people, roles,
// invitations and teams, and about a deal's tasks, activity and submissions. Keys are the CRM's
// snake_case spellings only. In the array form a field may be left off the end only when it has a
// default: `.or_default()` marks exactly those.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "records/engine.hpp"
#include "records/submission.hpp"
#include "records/envelopes.hpp"

namespace vantrel::records {

struct TokenPair {
  std::string token;
  std::string refresh_token;
};
// Neither key has a default, so a token answer needs both of them; an empty refresh token is not
// filled in for a missing one.
VANTREL_RECORD(TokenPair, "TokenPair", field("token", &R::token), field("refresh_token", &R::refresh_token))

struct AccessResource {
  std::string key;
  // The values stay raw JSON, so their shape is left to whoever reads the policy. The map orders
  // its actions by key, not in the order they were sent.
  std::map<std::string, Json> actions;
};
// The keys are capitalised here, unlike the members they fill. The match is made on the quoted
// string, so "Key" and "Actions" have to keep this spelling.
VANTREL_RECORD(AccessResource, "AccessResource", field("Key", &R::key),
               field("Actions", &R::actions).or_default())

struct AccessPolicy {
  std::vector<std::string> roles;
  // None means that no permission list was given, which a caller can tell from an empty list.
  // `roles` makes no such difference: when absent it reads as empty.
  std::optional<std::vector<AccessResource>> permissions;
};
VANTREL_RECORD(AccessPolicy, "AccessPolicy", field("roles", &R::roles).or_default(),
               field("permissions", &R::permissions))

struct MeUser {
  // An absent id reads as 0, so 0 cannot be told from an id that was not sent. The same holds for
  // `tenant_id`.
  int64_t id = 0;
  int64_t tenant_id = 0;
  std::string email;
  std::string first_name;
  std::string last_name;
  std::string role;
  bool is_system_admin = false;
  bool is_owner = false;
  // The default of true is given twice: here for a `MeUser` built in code, and in
  // `.or_default(true)` for an answer without the key. Changing only one would make the two
  // disagree.
  bool onboarding_completed = true;
  std::optional<AccessPolicy> access_policy;
};
// `access_policy` comes last and has no `.or_default()`, so the array form needs all ten values
// even though the nine before it have defaults.
VANTREL_RECORD(MeUser, "MeUser", field("id", &R::id).or_default(),
               field("tenant_id", &R::tenant_id).or_default(), field("email", &R::email).or_default(),
               field("first_name", &R::first_name).or_default(),
               field("last_name", &R::last_name).or_default(), field("role", &R::role).or_default(),
               field("is_system_admin", &R::is_system_admin).or_default(),
               field("is_owner", &R::is_owner).or_default(),
               field("onboarding_completed", &R::onboarding_completed).or_default(true),
               field("access_policy", &R::access_policy))

struct MeTenant {
  std::string name;
};
VANTREL_RECORD(MeTenant, "MeTenant", field("name", &R::name).or_default())

struct MeData {
  // User and tenant can be missing independently, so each needs its own test before use, after the
  // test of `MeEnvelope::data`.
  std::optional<MeUser> user;
  std::optional<MeTenant> tenant;
};
VANTREL_RECORD(MeData, "MeData", field("user", &R::user), field("tenant", &R::tenant))

// The whole answer of users/me; a record of its own, not the shared envelope.
struct MeEnvelope {
  std::optional<MeData> data;
};
VANTREL_RECORD(MeEnvelope, "MeEnvelope", field("data", &R::data))

struct TenantRole {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> role_key;
  std::optional<std::string> role_type;
};
// `id` and `name` are required, unlike in most records here that fall back to 0 or an empty text.
// The two optional keys are marked, so the array [3, "x"] reads as id 3 and name "x" with both of
// them none.
VANTREL_RECORD(TenantRole, "TenantRole", field("id", &R::id), field("name", &R::name),
               field("role_key", &R::role_key).or_default(), field("role_type", &R::role_type).or_default())

struct RoleRef {
  std::string name;
};
VANTREL_RECORD(RoleRef, "RoleRef", field("name", &R::name).or_default())

struct RoleAssignment {
  std::string state;
  // The assignment can be present without its role, so test this before reading the name; a role
  // that is present may still have an empty name.
  std::optional<RoleRef> role;
};
VANTREL_RECORD(RoleAssignment, "RoleAssignment", field("state", &R::state).or_default(),
               field("role", &R::role).or_default())

struct ServerTenantUser {
  int64_t id = 0;
  std::string email;
  std::string first_name;
  std::string last_name;
  // Kept beside `first_name` and `last_name` as a value of its own; nothing here builds one from
  // the others, and each of the three may be empty.
  std::string name;
  // `status` and `state` are separate keys and are not merged, so a caller has to choose which one
  // it goes by.
  std::string status;
  std::string state;
  bool is_owner = false;
  bool is_system_admin = false;
  bool is_email_verified = false;
  // None and an empty list stay distinct here, so code that loops over the roles has to test the
  // optional first.
  std::optional<std::vector<RoleAssignment>> roles;
};
VANTREL_RECORD(ServerTenantUser, "ServerTenantUser", field("id", &R::id).or_default(),
               field("email", &R::email).or_default(), field("first_name", &R::first_name).or_default(),
               field("last_name", &R::last_name).or_default(), field("name", &R::name).or_default(),
               field("status", &R::status).or_default(), field("state", &R::state).or_default(),
               field("is_owner", &R::is_owner).or_default(),
               field("is_system_admin", &R::is_system_admin).or_default(),
               field("is_email_verified", &R::is_email_verified).or_default(),
               field("roles", &R::roles).or_default())

struct TenantInvitation {
  int64_t id = 0;
  std::string email;
  std::string invited_by;
  // Plain texts, unlike the `RoleAssignment` objects in `ServerTenantUser::roles`, so the two
  // lists cannot share the code that reads role names.
  std::optional<std::vector<std::string>> role_assignments;
  std::string status;
  bool is_email_sent = false;
  std::string email_error;
  std::optional<std::string> expires_at;
  std::optional<std::string> created_at;
};
// The last two fields are optional but not marked with a default, so the array form cannot be cut
// short and needs all nine values.
VANTREL_RECORD(TenantInvitation, "TenantInvitation", field("id", &R::id).or_default(),
               field("email", &R::email).or_default(), field("invited_by", &R::invited_by).or_default(),
               field("role_assignments", &R::role_assignments), field("status", &R::status).or_default(),
               field("is_email_sent", &R::is_email_sent).or_default(),
               field("email_error", &R::email_error).or_default(), field("expires_at", &R::expires_at),
               field("created_at", &R::created_at))

// --- A deal's tasks, capital source and message draft ------------------------------------------

struct ServerTask {
  // Every member is optional, so a task with gaps still reads and a missing id stays none instead
  // of turning into 0. The times are kept as texts and are not parsed here.
  std::optional<int64_t> id;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> task_type;
  std::optional<std::string> status;
  std::optional<std::string> priority;
  // Raw JSON, so the shape of the tags is not checked on reading; code that expects a list has to
  // test for one.
  std::optional<Json> tags;
  std::optional<std::string> created_by_type;
  std::optional<std::string> due_at;
  std::optional<std::string> started_at;
  std::optional<std::string> completed_at;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
};
VANTREL_RECORD(ServerTask, "ServerTask", field("id", &R::id), field("title", &R::title),
               field("description", &R::description), field("task_type", &R::task_type),
               field("status", &R::status), field("priority", &R::priority), field("tags", &R::tags),
               field("created_by_type", &R::created_by_type), field("due_at", &R::due_at),
               field("started_at", &R::started_at), field("completed_at", &R::completed_at),
               field("created_at", &R::created_at), field("updated_at", &R::updated_at))

struct AiDraft {
  std::string subject;
  std::string body_text;
  std::vector<std::string> suggested_recipients;
};
// All three keys have defaults, so an empty object reads as a draft with no subject, no body and
// no recipients.
VANTREL_RECORD(AiDraft, "AiDraft", field("subject", &R::subject).or_default(),
               field("body_text", &R::body_text).or_default(),
               field("suggested_recipients", &R::suggested_recipients).or_default())

// --- Activity, submissions and teams ----------------------------------------------------------

struct ServerActivityItem {
  std::optional<Json> id;  // a number or a text, kept as sent
  std::optional<std::string> event_type;
  std::optional<std::string> entity_type;
  std::optional<std::string> entity_name;
  std::optional<std::string> actor_name;
  std::optional<std::string> summary;
  std::optional<std::string> created_at;
};
VANTREL_RECORD(ServerActivityItem, "ServerActivityItem", field("id", &R::id),
               field("event_type", &R::event_type), field("entity_type", &R::entity_type),
               field("entity_name", &R::entity_name), field("actor_name", &R::actor_name),
               field("summary", &R::summary), field("created_at", &R::created_at))


struct WireMember {
  // Either number may be none, and nothing here prefers one over the other; the caller has to
  // choose and to handle an element with neither.
  std::optional<int64_t> user_id;
  std::optional<int64_t> id;
};
VANTREL_RECORD(WireMember, "WireMember", field("user_id", &R::user_id).or_default(),
               field("id", &R::id).or_default())

// One team of the workspace.
struct Wire {
  int64_t id = 0;
  std::string name;
  std::vector<WireMember> users;
};
// All three fields have defaults, so the array [5, "x"] reads as id 5, name "x" and no users.
VANTREL_RECORD(Wire, "Wire", field("id", &R::id).or_default(), field("name", &R::name).or_default(),
               field("users", &R::users).or_default())

}  // namespace vantrel::records

// These lines stand outside the namespace, so the types are written with their full names.
VANTREL_RECORD_EXTERN(vantrel::records::TokenPair)
VANTREL_RECORD_EXTERN(vantrel::records::AccessResource)
VANTREL_RECORD_EXTERN(vantrel::records::AccessPolicy)
VANTREL_RECORD_EXTERN(vantrel::records::MeUser)
VANTREL_RECORD_EXTERN(vantrel::records::MeTenant)
VANTREL_RECORD_EXTERN(vantrel::records::MeData)
VANTREL_RECORD_EXTERN(vantrel::records::MeEnvelope)
VANTREL_RECORD_EXTERN(vantrel::records::TenantRole)
VANTREL_RECORD_EXTERN(vantrel::records::RoleRef)
VANTREL_RECORD_EXTERN(vantrel::records::RoleAssignment)
VANTREL_RECORD_EXTERN(vantrel::records::ServerTenantUser)
VANTREL_RECORD_EXTERN(vantrel::records::TenantInvitation)
VANTREL_RECORD_EXTERN(vantrel::records::ServerTask)
VANTREL_RECORD_EXTERN(vantrel::records::AiDraft)
VANTREL_RECORD_EXTERN(vantrel::records::ServerActivityItem)
VANTREL_RECORD_EXTERN(vantrel::records::WireMember)
VANTREL_RECORD_EXTERN(vantrel::records::Wire)
