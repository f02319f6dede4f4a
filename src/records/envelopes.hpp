#pragma once

// The wrappers the platform puts around its answers. All are read, none written.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/engine.hpp"

namespace vantrel::records {

// The app-service answer wrapper: `data` required (an optional payload type makes it optional).
template <class T>
struct Data {
  T data{};
};
template <class T>
const auto& vantrel_record(const Data<T>*) {
  using R = Data<T>;
  static const auto decl = make_record<R>("Data", field("data", &R::data));
  return decl;
}

// The CRM one-key wrapper: `data` absent or null reads as none.
template <class T>
struct CrmEnvelope {
  std::optional<T> data;
};
template <class T>
const auto& vantrel_record(const CrmEnvelope<T>*) {
  using R = CrmEnvelope<T>;
  static const auto decl = make_record<R>("Envelope", field("data", &R::data));
  return decl;
}

// The app-service one-key wrapper of the consent starts, the workspace summary and the
// workspace preference list: `data` required.
template <class T>
struct AppEnvelope {
  T data{};
};
template <class T>
const auto& vantrel_record(const AppEnvelope<T>*) {
  using R = AppEnvelope<T>;
  static const auto decl = make_record<R>("Envelope", field("data", &R::data));
  return decl;
}

struct Pagination {
  int64_t total = 0;
};
VANTREL_RECORD(Pagination, "Pagination", field("total", &R::total).or_default())

struct Count {
  int64_t count = 0;
};
VANTREL_RECORD(Count, "Count", field("count", &R::count).or_default())

// The CRM user page and invitation page: each names only its one key.
template <class T>
struct UsersPage {
  std::optional<std::vector<T>> users;
};
template <class T>
const auto& vantrel_record(const UsersPage<T>*) {
  using R = UsersPage<T>;
  static const auto decl = make_record<R>("Data", field("users", &R::users));
  return decl;
}

template <class T>
struct InvitationsPage {
  std::optional<std::vector<T>> invitations;
};
template <class T>
const auto& vantrel_record(const InvitationsPage<T>*) {
  using R = InvitationsPage<T>;
  static const auto decl = make_record<R>("Data", field("invitations", &R::invitations));
  return decl;
}

// The paged CRM wrapper of the tenant user list.
template <class T>
struct PagedEnvelope {
  std::optional<UsersPage<T>> data;
  std::optional<Pagination> pagination;
};
template <class T>
const auto& vantrel_record(const PagedEnvelope<T>*) {
  using R = PagedEnvelope<T>;
  static const auto decl = make_record<R>("Envelope", field("data", &R::data), field("pagination", &R::pagination));
  return decl;
}

struct StartData {
  std::string redirectUrl;
};
VANTREL_RECORD(StartData, "StartData", field("redirectUrl", &R::redirectUrl))

struct SessionPair {
  std::string accessToken;
  std::string refreshToken;
  int64_t expiresIn = 0;
};
VANTREL_RECORD(SessionPair, "SessionPair",
               field("accessToken", &R::accessToken),
               field("refreshToken", &R::refreshToken),
               field("expiresIn", &R::expiresIn))

// A new session plus the account it belongs to; `account` may be null but must be present.
struct PairWithAccount {
  Json account;
  SessionPair session;
};
VANTREL_RECORD(PairWithAccount, "PairWithAccount",
               field("account", &R::account),
               field("session", &R::session).flatten())

struct ErrorBody {
  std::optional<std::string> message;
  std::optional<std::string> reference_code;
};
VANTREL_RECORD(ErrorBody, "ErrorBody",
               field("message", &R::message),
               field("reference_code", &R::reference_code))

// The app-service error answer.
struct ErrorAnswer {
  std::optional<ErrorBody> error;
};
VANTREL_RECORD(ErrorAnswer, "Body", field("error", &R::error))

struct WorkspacePreferenceRow {
  std::string key;
  Json value;
};
VANTREL_RECORD(WorkspacePreferenceRow, "WorkspacePreferenceRow",
               field("key", &R::key),
               field("value", &R::value))

// The workspace preference list of a prefix.
struct PreferencesAnswer {
  std::vector<WorkspacePreferenceRow> preferences;
};
VANTREL_RECORD(PreferencesAnswer, "Body", field("preferences", &R::preferences))

// Counts by text key. A repeated key keeps its later count; written in key order.
using CountMap = std::map<std::string, int64_t>;

}  // namespace vantrel::records

VANTREL_RECORD_EXTERN(vantrel::records::Pagination)
VANTREL_RECORD_EXTERN(vantrel::records::Count)
VANTREL_RECORD_EXTERN(vantrel::records::StartData)
VANTREL_RECORD_EXTERN(vantrel::records::SessionPair)
VANTREL_RECORD_EXTERN(vantrel::records::PairWithAccount)
VANTREL_RECORD_EXTERN(vantrel::records::ErrorBody)
VANTREL_RECORD_EXTERN(vantrel::records::ErrorAnswer)
VANTREL_RECORD_EXTERN(vantrel::records::WorkspacePreferenceRow)
VANTREL_RECORD_EXTERN(vantrel::records::PreferencesAnswer)
