#include "api/crm_session.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <mutex>

#include "api/app_session.hpp"
#include "api/token_store.hpp"
#include "core/json/reader.hpp"
#include "platform/claimed_folder.hpp"
#include "records/envelopes.hpp"
#include "shell/log.hpp"
#include "shell/request_session.hpp"
#include "shell/saves_in_flight.hpp"

namespace vantrel::api {

namespace fs = std::filesystem;

namespace {

// The stored token while it is not about to expire; an expiring one is cleared.
std::optional<std::string> usable_crm_token(shell::App& app) {
  std::optional<std::string> token;
  {
    auto state = shell::lock_state(app);
    token = state->crm_access_token;
  }
  if (!token) return std::nullopt;
  if (!token_expires_soon(*token)) return token;
  auto state = shell::lock_state(app);
  state->crm_access_token.reset();
  return std::nullopt;
}

// The token a renewal sends: one a renewal could not save yet; else the one kept for the session now,
// which another program may have renewed while this one waited for it; else the one in memory.
std::string renewed_with(const fs::path& folder, const SessionOrigin& origin, const std::string& in_memory) {
  if (auto unsaved = unsaved_token(folder, origin.session.value_or(""), RenewedSession::crm)) return *unsaved;
  if (auto kept = stored_crm_refresh_token(folder); kept && kept->token) return *kept->token;
  return in_memory;
}

// The CRM refused the token sent. One that is no longer the session's kept token was retired by another
// program's renewal, and the session goes on with the kept one; a kept token that could not be read
// says nothing of the session either. Otherwise the session is over.
void refused_crm_refresh_token(shell::App& app, const fs::path& folder, const std::string& sent) {
  auto kept = stored_crm_refresh_token(folder);
  if (!kept) return;
  if (kept->token && *kept->token != sent) {
    log::mask_held_secret(*kept->token);
    shell::lock_state(app)->crm_refresh_token = *kept->token;
    return;
  }
  end_session(app);
}

}  // namespace

bool token_expires_soon(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return false;
  std::string_view payload = token.substr(first + 1);
  payload = payload.substr(0, payload.find('.'));
  if (sodium_init() < 0) return false;
  std::string bytes(payload.size(), '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), payload.data(),
                        payload.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
    return false;
  }
  bytes.resize(length);
  auto claims = json::parse(bytes);
  if (!claims || !claims->is_object()) return false;
  auto exp = claims->find("exp");
  if (exp == claims->end() || !exp->is_number_integer()) return false;
  if (exp->is_number_unsigned() && exp->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
  const int64_t limit = unix_now() > INT64_MAX - 30 ? INT64_MAX : unix_now() + 30;
  return exp->get<int64_t>() <= limit;
}

namespace {

// The CRM token of the session this program holds, renewed when it expires soon; see crm_access_token.
std::optional<std::string> crm_token_of_the_session(shell::App& app) {
  if (auto token = usable_crm_token(app)) return token;
  const fs::path held_folder = shell::lock_state(app).data_folder();
  // Renewals are one at a time across the programs on the folder and the threads of this one.
  auto lock = lock_session_tokens(held_folder);
  if (!lock) {
    log::warn(fmt::format("token refresh failed: {}", lock.error().message));
    return std::nullopt;
  }
  if (auto token = usable_crm_token(app)) return token;

  std::optional<std::string> refresh_token;
  fs::path folder;
  bool app_token = false;
  bool marker = false;
  {
    auto state = shell::lock_state(app);
    refresh_token = state->crm_refresh_token;
    folder = state.data_folder();
    app_token = state->app_refresh_token.has_value();
    marker = state->device_token.has_value();
  }
  if (!refresh_token) {
    // An app-service session simply has no CRM access; a session with neither token is dead. A token
    // file that could not be read may hold one: the session is not ended on its account.
    if (app_token) return std::nullopt;
    if (auto app_file = read_token_file_checked(folder / kAppRefreshTokenFile); !app_file || *app_file)
      return std::nullopt;
    if (marker) end_session(app);
    return std::nullopt;
  }
  auto origin = session_origin(app);
  if (!origin && origin.error().message == kReplacedSession) {
    // Another program signed in or out on the folder: the request goes on as the folder's session.
    *lock = SessionLock();
    std::optional<std::string> token;
    if (take_up_for_a_refused_request(app, [&] { token = crm_access_token(app); })) return token;
  }
  if (!origin) {
    log::warn(fmt::format("token refresh failed: {}", origin.error().message));
    return std::nullopt;
  }
  const uint64_t epoch = origin->epoch;

  // The program's close waits for the renewal and its save, from here: the platform may retire the
  // token sent. A renewal that only waited for the lock sent nothing, and keeps no close waiting.
  const shell::SaveInFlight saving;
  if (auto sent = renewed_with(folder, *origin, *refresh_token); sent != *refresh_token) {
    log::mask_held_secret(sent);
    refresh_token = std::move(sent);
    shell::lock_state(app)->crm_refresh_token = refresh_token;
  }
  // A renewed token its store does not take yet is kept for later; one the session it was renewed for
  // no longer holds (another program signed in or out) is dropped.
  const auto keep = [&app, &origin, epoch, folder](std::string token) {
    if (shell::lock_state(app)->session_epoch != epoch) return false;
    if (!folder_holds(folder, *origin)) {
      log::warn("token refresh: the data folder holds another session now: the renewed token is dropped");
      return false;
    }
    auto kept = keep_crm_refresh_token(folder, token);
    if (kept) {
      forget_unsaved(folder, origin->session.value_or(""), RenewedSession::crm);
      return true;
    }
    log::warn(fmt::format("could not keep the CRM refresh token: {}", kept.error().message));
    auto again = [&app, epoch, folder, token] {
      if (shell::lock_state(app)->session_epoch != epoch || platform::claimed_folder_removed(folder))
        return KeepOutcome::dropped;
      return keep_crm_refresh_token(folder, token) ? KeepOutcome::kept : KeepOutcome::not_yet;
    };
    // The CRM has no sign-out: a dropped token is only kept nowhere.
    keep_trying(folder, origin->session.value_or(""), RenewedSession::crm, std::move(token),
                "CRM refresh token", std::move(again), nullptr);
    return true;
  };

  auto request = build_crm_request(net::Method::post, "auth/refresh", *refresh_token);
  request.body = "{}";
  auto answer = crm_send_as<records::CrmEnvelope<records::TokenPair>>(std::move(request));
  CrmResult<records::TokenPair> pair =
      answer ? (answer->data ? CrmResult<records::TokenPair>(std::move(*answer->data))
                             : std::unexpected(crm_failure("refresh response had no token")))
             : std::unexpected(std::move(answer.error()));
  if (!pair) {
    log::warn(fmt::format("token refresh failed: {}", pair.error().text));
    if (pair.error().status == 401 || pair.error().status == 403) refused_crm_refresh_token(app, folder, *refresh_token);
    return std::nullopt;
  }
  log::mask_held_secret(pair->token);
  if (!pair->refresh_token.empty()) {
    log::mask_held_secret(pair->refresh_token);
    if (!keep(pair->refresh_token)) return std::nullopt;
    auto state = shell::lock_state(app);
    if (state->session_epoch != epoch) return std::nullopt;
    state->crm_refresh_token = pair->refresh_token;
  }
  auto state = shell::lock_state(app);
  if (state->session_epoch != epoch) return std::nullopt;
  state->crm_access_token = pair->token;
  return pair->token;
}

}  // namespace

std::optional<std::string> crm_access_token(shell::App& app) {
  // A page's request made in a session that ended here since gets no token of the one that followed.
  if (shell::request_of_another_session(app)) return std::nullopt;
  auto token = crm_token_of_the_session(app);
  if (shell::request_of_another_session(app)) return std::nullopt;
  return token;
}

CrmResult<shell::SessionUser> session_user_from_me(const records::MeEnvelope& me) {
  if (!me.data || !me.data->user) return std::unexpected(crm_failure("no user in response"));
  const auto& user = *me.data->user;
  shell::SessionUser out;
  out.id = user.id;
  out.tenant_id = user.tenant_id;
  out.email = user.email;
  out.first_name = user.first_name;
  out.last_name = user.last_name;
  out.role = user.role;
  out.is_system_admin = user.is_system_admin;
  out.is_owner = user.is_owner;
  out.onboarding_completed = user.onboarding_completed;
  if (me.data->tenant) out.tenant_name = me.data->tenant->name;
  if (user.access_policy) {
    out.roles = user.access_policy->roles;
    if (user.access_policy->permissions) {
      for (const auto& resource : *user.access_policy->permissions) {
        for (const auto& [action, value] : resource.actions) {
          out.permissions.push_back(fmt::format("{}:{}", resource.key, action));
        }
      }
      std::stable_sort(out.permissions.begin(), out.permissions.end());
    }
  }
  return out;
}

void load_crm_user(shell::App& app) {
  uint64_t epoch = 0;
  {
    auto state = shell::lock_state(app);
    epoch = state->session_epoch;
  }
  auto token = crm_access_token(app);
  if (!token) return;
  auto me = crm_send_as<records::MeEnvelope>(build_crm_request(net::Method::get, "users/me", *token));
  auto user =
      me ? session_user_from_me(*me) : CrmResult<shell::SessionUser>(std::unexpected(std::move(me.error())));
  if (!user) {
    log::warn(fmt::format("could not load the signed-in user: {}", user.error().text));
    return;
  }
  const std::string identity = fmt::format("{}:{}", user->id, user->tenant_id);
  {
    auto state = shell::lock_state(app);
    if (state->session_epoch != epoch || !state->device_token) return;
    state->crm_user = std::move(*user);
  }
  remember_identity(app, epoch, identity);
}

bool is_app_session(shell::App& app) {
  auto state = shell::lock_state(app);
  return !state->crm_access_token && !state->crm_refresh_token;
}

std::optional<int64_t> signed_in_tenant_id(shell::App& app) {
  auto state = shell::lock_state(app);
  if (state->crm_user && state->crm_user->tenant_id > 0) return state->crm_user->tenant_id;
  return std::nullopt;
}

}  // namespace vantrel::api
