#include "api/app_session.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "api/crm_session.hpp"
#include "api/ended_sessions.hpp"
#include "api/relay.hpp"
#include "api/token_store.hpp"
#include "context/endpoints.hpp"
#include "core/json/integers.hpp"
#include "core/json/values.hpp"
#include "platform/claimed_folder.hpp"
#include "shell/log.hpp"
#include "shell/request_session.hpp"
#include "shell/restart.hpp"
#include "shell/saves_in_flight.hpp"
#include "shell/settings_files.hpp"
#include "shell/startup.hpp"
#include "shell/window_commands.hpp"

namespace vantrel::api {

namespace fs = std::filesystem;

namespace {

std::atomic<int64_t (*)()> clock_override{nullptr};

// Guards both hook lists.
std::mutex hooks_mutex;
std::vector<std::function<void()>> stop_phone_hooks;
std::vector<std::function<void(shell::App&)>> session_end_hooks;

void stop_native_phone() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(hooks_mutex);
    hooks = stop_phone_hooks;
  }
  for (auto& hook : hooks) hook();
}

void run_session_end_hooks(shell::App& app) {
  std::vector<std::function<void(shell::App&)>> hooks;
  {
    std::lock_guard lock(hooks_mutex);
    hooks = session_end_hooks;
  }
  for (auto& hook : hooks) hook(app);
}

// A pair the platform handed out for a session that ended meanwhile (a sign-out or sign-in, here or in
// another program) is kept nowhere: it is ended at the platform too, or it would stay good there.
void end_dropped_pair(const records::SessionPair& pair) {
  if (auto base = context::app_api_base_url())
    (void)send_sign_out(*base, pair.refreshToken, pair.accessToken, token_expiry(unix_now(), pair.expiresIn));
}

// A sign-in's pair that was not kept is ended at the platform too. Its access token, handed out a moment
// ago, is the bearer.
void end_unkept_sign_in(const std::string& access, const std::string& refresh) {
  if (auto base = context::app_api_base_url())
    (void)send_sign_out(*base, refresh, access, std::numeric_limits<int64_t>::max());
}

// A renewed token the disk did not take is kept where the next program finds it and written again while
// the run lasts. The retired one stays in the file meanwhile. Dropped once its session is over, it is
// ended at the platform: kept nowhere, it would stay good there.
void keep_app_refresh_token_later(shell::App& app, const SessionOrigin& origin, fs::path folder,
                                  std::string token) {
  auto again = [&app, epoch = origin.epoch, folder, token] {
    auto state = shell::lock_state(app);
    if (state->session_epoch != epoch || platform::claimed_folder_removed(folder)) return KeepOutcome::dropped;
    return write_token_file(folder, folder / kAppRefreshTokenFile, token) ? KeepOutcome::kept
                                                                          : KeepOutcome::not_yet;
  };
  auto end = [token] {
    if (auto base = context::app_api_base_url()) (void)send_sign_out(*base, token, std::nullopt, 0);
  };
  keep_trying(folder, origin.session.value_or(""), RenewedSession::app, std::move(token),
              "app-service refresh token", std::move(again), std::move(end));
}

// Stores the pair while the session is still the one of `origin` (or always, for a new session's). The
// file is written with the state lock held, so a sign-out here can never come between the check and the
// write, and in the record's turn, so a sign-out or sign-in of another program cannot either: none leaves
// a token of an ended session behind on disk. A rotated token that could not be written is kept for
// later; a pair of a session that ended meanwhile is ended at the platform.
std::optional<std::string> store_tokens(shell::App& app, const records::SessionPair& pair,
                                        const std::optional<SessionOrigin>& origin) {
  const shell::SaveInFlight saving;
  const fs::path folder = shell::lock_state(app).data_folder();
  bool dropped = false;
  std::optional<std::string> stored;
  const auto store = [&](bool folder_holds_it) {
    auto state = shell::lock_state(app);
    dropped = origin && (state->session_epoch != origin->epoch || !folder_holds_it);
    if (dropped && state->session_epoch == origin->epoch)
      log::warn("app-api: the data folder holds another session now: the renewed tokens are dropped");
    if (dropped) return;
    state->app_access_token = pair.accessToken;
    state->app_token_expiry = token_expiry(unix_now(), pair.expiresIn);
    state->app_refresh_token = pair.refreshToken;
    log::mask_held_secret(pair.accessToken);
    log::mask_held_secret(pair.refreshToken);
    auto written = write_token_file(folder, folder / kAppRefreshTokenFile, pair.refreshToken);
    if (written) {
      if (origin) forget_unsaved(folder, origin->session.value_or(""), RenewedSession::app);
      stored = pair.accessToken;
      return;
    }
    log::warn(fmt::format("app-api: could not persist the refresh token: {}", written.error().message));
    if (!origin) {
      remove_app_refresh_token(folder);
      stored = pair.accessToken;
    }
  };
  if (origin && origin->session) {
    auto held = while_folder_holds(folder, *origin->session, [&] { store(true); });
    if (!held || !*held) store(false);
  } else {
    store(true);
  }
  if (stored) return stored;
  if (dropped) {
    end_dropped_pair(pair);
    return std::nullopt;
  }
  keep_app_refresh_token_later(app, *origin, folder, pair.refreshToken);
  return pair.accessToken;
}

// The sign-out's background work, once an exchange of the session's tokens under way, here or in another
// program, has kept or dropped its answer (within the lock's bound): whatever of the ended session
// `session` was kept after the sign-out began goes, and its newest token is ended at the platform.
// Nothing is touched once a sign-in has begun another session on the folder (`signed_out_as` is the
// session the sign-out recorded there, when it could).
void finish_sign_out(const fs::path& folder, const std::string& session,
                     const std::optional<std::string>& signed_out_as, std::optional<std::string> refresh,
                     const std::optional<std::string>& access, int64_t expiry,
                     const std::function<void(const std::string&)>& not_taken) {
  // The program's end does not wait for another program's exchange: the platform is told at once then.
  auto lock = lock_session_tokens(folder, true, shell::ending_waits_now);
  if (!lock) {
    log::warn(fmt::format("the sign-out tells the platform without waiting any longer: {}", lock.error().message));
  } else {
    auto now = folder_session(folder);
    const bool still_signed_out = signed_out_as ? now && *now == *signed_out_as
                                                : !read_token_file(folder / kDeviceTokenFile).has_value();
    if (still_signed_out) {
      if (auto late = read_token_file(folder / kAppRefreshTokenFile)) refresh = std::move(late);
      if (auto unsaved = unsaved_token(folder, session, RenewedSession::app)) refresh = std::move(unsaved);
      remove_app_refresh_token(folder);
      remove_crm_refresh_token(folder);
      forget_unsaved(folder, session, RenewedSession::app);
      forget_unsaved(folder, session, RenewedSession::crm);
      // An entry a store took late, listed as ended, goes too.
      clear_ended_entries(folder);
    }
  }
  // Listed as ended before the platform is told, and sent again until it takes it.
  if (refresh && context::app_api_base_url()) (void)list_ended_token(folder, *refresh);
  if (lock) *lock = SessionLock();
  if (refresh) tell_the_platform_of_the_end(folder, *refresh, access, expiry, not_taken);
}

// What a sign-out that could not do everything did and did not do: the session is over in memory
// whatever failed.
std::string sign_out_unsaved(const Result<void>& saved, const Result<void>& recorded,
                             const std::vector<std::string_view>& left) {
  if (recorded && left.empty())
    return shell::unsaved_sentence("The sign-out applies now", shell::kStateFile, saved.error());
  std::vector<std::string> undone;
  if (!left.empty()) undone.push_back(fmt::format("{} could not be deleted", fmt::join(left, " and ")));
  if (!saved)
    undone.push_back(
        fmt::format("{} could not be saved ({})", shell::kStateFile, shell::failure_clause(saved.error())));
  if (!recorded)
    undone.push_back(fmt::format(
        "the end of the session could not be written to {} ({}), so any credential entry it has stays until "
        "the next sign-in or sign-out",
        kSessionSecretsFile, shell::failure_clause(recorded.error())));
  return fmt::format("The sign-out applies now{}, but {}.",
                     left.empty() ? " and the session's token files are deleted" : "",
                     fmt::join(undone, ", and "));
}

// The app-service tokens a session's end took out of memory.
struct TakenTokens {
  std::optional<std::string> access;
  std::optional<std::string> refresh;
  int64_t expiry = 0;
  fs::path folder;
};

// The start of every session's end: loads still in flight discard what they bring, the phone and the
// sending engine stop, and the app-service tokens leave memory.
TakenTokens stop_session(shell::App& app) {
  {
    auto state = shell::lock_state(app);
    ++state->session_epoch;
    state->device_token.reset();
  }
  stop_native_phone();
  shell::stop_engine();
  auto state = shell::lock_state(app);
  return TakenTokens{
      .access = std::exchange(state->app_access_token, std::nullopt),
      .refresh = std::exchange(state->app_refresh_token, std::nullopt),
      .expiry = std::exchange(state->app_token_expiry, 0),
      .folder = state.data_folder(),
  };
}

// Every session field, and what state.json remembers of the session, as a signed-out program holds them.
void clear_session_fields(const shell::StateLock& state) {
  state->stored_session.reset();
  state->device_token.reset();
  state->crm_access_token.reset();
  state->crm_refresh_token.reset();
  state->app_access_token.reset();
  state->app_token_expiry = 0;
  state->app_refresh_token.reset();
  state->crm_user.reset();
  state->app_workspace_name.reset();
  state->app_identity.reset();
  state->app_role.reset();
  state->sign_in_error.reset();
  state->remembered.last_identity.clear();
  state->remembered.receipt_watermarks.clear();
  state->remembered.chatdb_cursor = 0;
  state->remembered.setup_done = false;
}

}  // namespace

ApiResult<records::SessionPair> send_refresh(const std::string& base, const std::string& refresh_token) {
  auto request = build_app_request(base, net::Method::post, "v1/auth/refresh", std::nullopt);
  attach_json(request, Json{{"refreshToken", refresh_token}});
  return send_app_request<records::SessionPair>(std::move(request));
}

int64_t unix_now() {
  if (auto now = clock_override.load()) return now();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return seconds < 0 ? 0 : static_cast<int64_t>(seconds);
}

int64_t token_expiry(int64_t now, int64_t expires_in) {
  int64_t base = 0;
  if (__builtin_sub_overflow(now, kExpiryMargin, &base)) base = std::numeric_limits<int64_t>::min();
  int64_t out = 0;
  if (__builtin_add_overflow(base, expires_in, &out)) {
    out = expires_in > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return out;
}

namespace testing {
void set_clock(int64_t (*now)()) {
  clock_override.store(now);
}
}  // namespace testing

void add_stop_phone_hook(std::function<void()> hook) {
  std::lock_guard lock(hooks_mutex);
  stop_phone_hooks.push_back(std::move(hook));
}

void add_session_end_hook(std::function<void(shell::App&)> hook) {
  std::lock_guard lock(hooks_mutex);
  session_end_hooks.push_back(std::move(hook));
}

std::optional<std::string> cached_app_access_token(shell::App& app) {
  auto state = shell::lock_state(app);
  if (state->app_access_token && unix_now() < state->app_token_expiry) return *state->app_access_token;
  return std::nullopt;
}

bool holds_app_session(shell::App& app) {
  fs::path folder;
  {
    auto state = shell::lock_state(app);
    if (state->app_access_token || state->app_refresh_token) return true;
    folder = state.data_folder();
  }
  return read_token_file(folder / kAppRefreshTokenFile).has_value();
}

namespace {

// The token of the session this program holds, renewed when it has expired; see app_access_token.
Result<std::string> access_token_of_the_session(shell::App& app) {
  if (auto token = cached_app_access_token(app)) return *token;
  fs::path folder = shell::lock_state(app).data_folder();
  // Renewals are one at a time across the programs on the folder and the threads of this one, and the
  // token is read once this one holds its turn: one another has just renewed is the one sent.
  auto lock = lock_session_tokens(folder);
  if (!lock) return fail(std::move(lock.error().message));
  if (auto token = cached_app_access_token(app)) return *token;
  const auto base = context::app_api_base_url();
  if (!base) return fail(std::string(context::kNotConfigured));
  auto origin = session_origin(app);
  if (!origin && origin.error().message == kReplacedSession) {
    // Another program signed in or out on the folder: the request goes on as the folder's session, or
    // finds it signed out. The lock is let go first: the restore's reads take it themselves.
    *lock = SessionLock();
    Result<std::string> token = fail(std::string(kReplacedSession));
    if (take_up_for_a_refused_request(app, [&] { token = app_access_token(app); })) return token;
  }
  if (!origin) return fail(std::move(origin.error().message));
  const uint64_t epoch = origin->epoch;
  std::string chosen;
  {
    auto state = shell::lock_state(app);
    folder = state.data_folder();
    if (!state->app_refresh_token) state->app_refresh_token = read_token_file(folder / kAppRefreshTokenFile);
    if (!state->app_refresh_token) return fail(std::string(kSignedOut));
    chosen = *state->app_refresh_token;
  }
  if (auto from_file = read_token_file(folder / kAppRefreshTokenFile)) chosen = std::move(*from_file);
  // A token a renewal could not save in the data folder yet is the current one; the file still holds the
  // one it replaced.
  if (auto unsaved = unsaved_token(folder, origin->session.value_or(""), RenewedSession::app))
    chosen = std::move(*unsaved);
  log::mask_held_secret(chosen);
  {
    auto state = shell::lock_state(app);
    if (state->session_epoch == epoch) state->app_refresh_token = chosen;
  }

  // The program's close waits for the renewal and its save: the platform may retire the token sent.
  const shell::SaveInFlight saving;
  for (int sent = 1;; ++sent) {
    auto answer = send_refresh(*base, chosen);
    if (answer) {
      if (auto access = store_tokens(app, *answer, *origin)) return std::move(*access);
      // The session ended (or another began) while the refresh was under way: its answer is dropped.
      if (auto token = cached_app_access_token(app)) return *token;
      return fail(std::string(kSignedOut));
    }
    if (answer.error().status != 401) return fail(std::move(answer.error().message));
    // An older run of an earlier build may have renewed the session meanwhile: its token is tried once.
    // A file that could not be read may hold that token: the session is not ended on its account.
    auto checked = read_token_file_checked(folder / kAppRefreshTokenFile);
    if (!checked) return fail(std::string(kSignedOut));
    auto from_file = std::move(*checked);
    if (from_file && *from_file != chosen) {
      chosen = std::move(*from_file);
      log::mask_held_secret(chosen);
      auto state = shell::lock_state(app);
      if (state->session_epoch != epoch) return fail(std::string(kSignedOut));
      state->app_refresh_token = chosen;
      if (sent < 2) continue;
      return fail(std::string(kSignedOut));
    }
    bool same_session = false;
    {
      auto state = shell::lock_state(app);
      same_session = state->session_epoch == epoch;
      if (same_session) {
        state->app_refresh_token.reset();
        remove_app_refresh_token(folder);
      }
    }
    // The service will not renew this session: it is over, and the snapshot says so.
    if (same_session) end_session(app);
    return fail(std::string(kSignedOut));
  }
}

}  // namespace

Result<std::string> app_access_token(shell::App& app) {
  // A page's request made in a session that ended here since gets no token of the one that followed,
  // whichever thread took that one up: looked at before the renewal, and again once the token is known.
  if (auto refused = shell::request_of_another_session(app)) return fail(std::move(*refused));
  auto token = access_token_of_the_session(app);
  if (auto refused = shell::request_of_another_session(app)) return fail(std::move(*refused));
  return token;
}

Result<SessionOrigin> session_origin(shell::App& app) {
  SessionOrigin origin;
  fs::path folder;
  {
    auto state = shell::lock_state(app);
    origin.epoch = state->session_epoch;
    origin.session = state->stored_session;
    folder = state.data_folder();
  }
  if (!origin.session) return origin;
  auto on_folder = folder_session(folder);
  if (!on_folder) return fail(std::move(on_folder.error().message));
  if (*on_folder != *origin.session) return fail(std::string(kReplacedSession));
  return origin;
}

bool folder_holds(const fs::path& folder, const SessionOrigin& origin) {
  if (!origin.session) return true;
  auto on_folder = folder_session(folder);
  return on_folder && *on_folder == *origin.session;
}

Result<void> store_changed_pair(shell::App& app, const records::SessionPair& pair, const SessionOrigin& origin) {
  // The platform took the change whatever became of the session meanwhile: the change is done, and
  // only the pair of the ended session is dropped.
  if (!store_tokens(app, pair, origin))
    log::info("the password is changed; the session it was changed in ended meanwhile, and its new tokens "
              "are dropped");
  return {};
}

std::string store_app_tokens(shell::App& app, const records::SessionPair& pair) {
  return *store_tokens(app, pair, std::nullopt);
}

Result<SessionTokens> parse_session_pair(const Json& answer) {
  if (!answer.is_object()) return fail(std::string(kNoSession));
  auto access = answer.find("accessToken");
  if (access == answer.end() || !access->is_string() || access->get_ref<const std::string&>().empty()) {
    return fail(std::string(kNoSession));
  }
  SessionTokens out{access->get<std::string>(), {}};
  if (auto refresh = answer.find("refreshToken"); refresh != answer.end() && refresh->is_string()) {
    out.refresh = refresh->get<std::string>();
  }
  return out;
}

Result<void> start_app_session(shell::App& app, std::string access, std::string refresh, std::string email) {
  const fs::path held_folder = shell::lock_state(app).data_folder();
  // A pair the platform gave that is not kept is ended there, or it would stay good with no one holding it.
  const auto not_kept = [&access, &refresh](const fs::path& folder, std::string_view why) -> Result<void> {
    end_unkept_sign_in(access, refresh);
    return fail(fmt::format("Could not keep the sign-in in the data folder {}: {}",
                            platform::known_path(folder).string(), why));
  };
  // A renewal or password change of the session it replaces, here or in another program, keeps its
  // answer first; it never writes over this one.
  auto lock = lock_session_tokens(held_folder);
  if (!lock) return not_kept(held_folder, lock.error().message);
  // The session it replaces ends at the platform too, as a sign-out ends it: its newest token (its file's,
  // a copy kept for a full disk, or this program's own), read now that no exchange of it is under way.
  const std::string replaced = folder_session(held_folder).value_or("");
  std::optional<std::string> replaced_refresh = read_token_file(held_folder / kAppRefreshTokenFile);
  if (auto unsaved = unsaved_token(held_folder, replaced, RenewedSession::app))
    replaced_refresh = std::move(unsaved);
  std::optional<std::string> replaced_access;
  int64_t replaced_expiry = 0;
  {
    auto state = shell::lock_state(app);
    if (state->stored_session.value_or("") == replaced) {
      if (!replaced_refresh) replaced_refresh = state->app_refresh_token;
      replaced_access = state->app_access_token;
      replaced_expiry = state->app_token_expiry;
    }
  }
  FolderSession begun;
  {
    // The session the folder holds ends for good before the new one is kept: its entries are never
    // restored, even from a store that cannot be reached now. Without that record no sign-in is kept. Who
    // the new session is goes into the same write: no program on the folder ever reads the new session
    // as the account before it.
    const shell::SessionAccount was = shell::account_of(shell::lock_state(app)->remembered);
    auto ended = end_stored_session(held_folder, email, was);
    if (!ended) return not_kept(held_folder, ended.error().message);
    begun = std::move(*ended);
    clear_ended_entries(held_folder);
  }
  forget_unsaved(held_folder, replaced, RenewedSession::app);
  forget_unsaved(held_folder, replaced, RenewedSession::crm);
  if (replaced_refresh && context::app_api_base_url()) {
    (void)list_ended_token(held_folder, *replaced_refresh);
    auto telling = std::make_shared<const shell::SignOutInFlight>();
    app.pool().submit([folder = held_folder, token = std::move(*replaced_refresh), access = replaced_access,
                       replaced_expiry, telling]() mutable {
      tell_the_platform_of_the_end(folder, std::move(token), std::move(access), replaced_expiry);
      telling.reset();
    });
  }
  const std::string begun_session = begun.session;
  {
    auto state = shell::lock_state(app);
    ++state->session_epoch;
    state->stored_session = std::move(begun.session);
    if (begun.account) shell::take_account(state->remembered, std::move(*begun.account));
    state->device_token.reset();
    state->crm_user.reset();
    state->app_identity.reset();
    state->app_workspace_name.reset();
    state->app_role.reset();
    state->crm_access_token.reset();
    state->crm_refresh_token.reset();
  }
  // A page's sign-in goes on in the session it began.
  shell::request_moves_on(app);
  stop_native_phone();
  fs::path folder;
  {
    auto state = shell::lock_state(app);
    folder = state.data_folder();
  }
  // The new session's token files go in the record's turn, while the record still names it: a sign-out
  // of another program that ends it a moment later (it read the new session) removes them in a turn of
  // its own, never before they are written.
  Result<void> marked;
  auto kept = while_folder_holds(folder, begun_session, [&] {
    store_app_tokens(app, records::SessionPair{access, refresh, 0});
    marked = write_token_file(folder, folder / kDeviceTokenFile, kLocalSession);
    if (marked) return;
    // Without the marker the session does not exist: its tokens must not live on in memory or on
    // disk, where a later start would pick up an account nobody is signed in to.
    {
      auto state = shell::lock_state(app);
      state->app_access_token.reset();
      state->app_token_expiry = 0;
      state->app_refresh_token.reset();
    }
    remove_app_refresh_token(folder);
  });
  if (kept && !*kept) {
    // Another program ended the session (or began another) before its tokens were kept: the sign-in was
    // made, and that program's change stands. Its pair is ended at the platform, kept nowhere.
    log::info("the sign-in's session was ended by another program before its tokens were kept");
    end_unkept_sign_in(access, refresh);
    end_session_in_memory(app);
    return {};
  }
  if (!kept) return not_kept(folder, kept.error().message);
  if (!marked) return not_kept(folder, marked.error().message);
  {
    auto state = shell::lock_state(app);
    state->device_token = std::string(kLocalSession);
    state->sign_in_error.reset();
  }
  app.pool().submit([&app] {
    load_app_workspace(app);
    shell::emit_state(app);
  });
  return {};
}

Result<void> end_session(shell::App& app) {
  // Counted from here, before any of it moves to a worker: an end of the program a moment later waits
  // for the platform to be told.
  auto telling = std::make_shared<const shell::SignOutInFlight>();
  // Taken when free: the sign-out runs on the windows' thread, which never waits for it. Where another
  // program holds it, the sign-out goes on, and that program's save finds the session ended.
  const auto lock = lock_session_tokens(shell::lock_state(app).data_folder(), false);
  if (!lock)
    log::info(session_tokens_locked_here()
                  ? "the sign-out goes on while this program renews the session's tokens"
                  : "the sign-out goes on while another program changes the session's tokens");
  auto [access, refresh, expiry, folder] = stop_session(app);
  // A page's sign-out (or a request that found its session over at the platform) is answered signed out.
  shell::request_moves_on(app);
  // The session this program held is the one that ends. The folder's part of its end is made only while
  // the folder holds it: a sign-in another program made meanwhile, here a moment earlier, began one the
  // sign-out leaves as it is, record, token files and cache.
  const std::optional<std::string> ending = shell::lock_state(app)->stored_session;
  const std::string session = ending.value_or("");
  std::optional<std::string> unsaved;
  if (refresh) unsaved = unsaved_token(folder, session, RenewedSession::app);
  forget_unsaved(folder, session, RenewedSession::app);
  forget_unsaved(folder, session, RenewedSession::crm);
  // Whatever the session showed in other windows goes with it, so the next person at this desk
  // sees none of it.
  shell::close_secondary_windows(app);
  run_session_end_hooks(app);
  shell::SessionAccount was;
  {
    // An identity change still writing its files finishes first; one that starts later sees the new
    // epoch and records nothing.
    auto files = lock_identity_files();
    auto state = shell::lock_state(app);
    was = shell::account_of(state->remembered);
    clear_session_fields(state);
  }
  // The session's entries are listed as ended before the store is asked to delete them, on its own
  // thread: the keyring may not answer, and this may run on the windows' thread. Who the folder's session
  // was goes with it, but its address. Its token files go in the same turn of the record, so that no
  // sign-in's comes between: what is left then is this session's.
  std::vector<std::string_view> left;
  auto ended = end_stored_session(folder, std::nullopt, was, ending, [&] {
    if (refresh) {
      if (auto from_file = read_token_file(folder / kAppRefreshTokenFile)) refresh = std::move(from_file);
    }
    remove_app_refresh_token(folder);
    remove_device_token(folder);
    {
      auto files = lock_identity_files();
      remove_cache_dir(folder);
    }
    // Whatever could not be written, no token stays readable in the folder after a sign-out.
    remove_crm_refresh_token(folder);
    left = token_files_left(folder);
  });
  if (unsaved) refresh = std::move(unsaved);
  if (!ended && ended.error().message == kAnotherSessionNow) {
    log::info("the sign-out ends this program's session; the data folder holds another now, which another "
              "program began, and keeps it");
    shell::emit_state(app);
    app.pool().submit([folder, session, refresh, access, expiry, telling]() mutable {
      finish_sign_out(folder, session, std::nullopt, refresh, access, expiry, {});
      telling.reset();
    });
    return {};
  }
  Result<void> saved;
  {
    // After the record: the account an earlier build left in state.json goes once the record holds it.
    auto state = shell::lock_state(app);
    if (ended && ended->account) shell::take_account(state->remembered, *ended->account);
    saved = shell::save_app_state(state);
  }
  if (!ended)
    log::warn(fmt::format("secrets: could not write {}: {}", kSessionSecretsFile, ended.error().message));
  clear_ended_entries(folder);
  // A write killed in an earlier run may have left a token in a temporary file: once signed out,
  // none stays in the data folder.
  shell::remove_abandoned_writes(folder);
  shell::emit_state(app);
  std::optional<std::string> signed_out_as;
  if (ended) signed_out_as = ended->session;
  // A sign-out the platform did not take is said where the window shows the session, while it shows this
  // sign-out still: the answer to the page went out before the platform was asked.
  const uint64_t signed_out_at = shell::lock_state(app)->session_epoch;
  auto not_taken = [&app, signed_out_at](const std::string& sentence) {
    {
      auto state = shell::lock_state(app);
      if (state->session_epoch != signed_out_at || state->busy) return;
      state->sign_in_error = sentence;
    }
    shell::emit_state(app);
  };
  app.pool().submit([folder, session, signed_out_as, refresh, access, expiry, telling, not_taken]() mutable {
    finish_sign_out(folder, session, signed_out_as, refresh, access, expiry, not_taken);
    telling.reset();
  });
  const Result<void> recorded = ended ? Result<void>() : std::unexpected(ended.error());
  if (!saved || !recorded || !left.empty()) return fail(sign_out_unsaved(saved, recorded, left));
  return {};
}

namespace {

// Ends the session this program holds in memory and takes up `next` (nothing: signed out) in the same
// step, so that no look at the state between shows the user signed out between two sessions. Loads in
// flight discard what they bring, the phone and the sending engine stop, secondary windows close and the
// session's end hooks run; the snapshot is published once, as it now is. Nothing on disk, in the
// credential store or at the platform is touched.
void replace_session_in_memory(shell::App& app, const std::function<void(const shell::StateLock&)>& next) {
  {
    // An identity change of the ended session still writing state.json finishes first; one that
    // starts later sees the new epoch and records nothing.
    auto files = lock_identity_files();
    auto state = shell::lock_state(app);
    ++state->session_epoch;
    clear_session_fields(state);
    if (next) next(state);
  }
  stop_native_phone();
  shell::stop_engine();
  shell::close_secondary_windows(app);
  run_session_end_hooks(app);
  shell::emit_state(app);
}

// Who state.json says the session is, as an earlier build wrote it there; nothing where it was not read
// at this run's start (it is not read now either), or cannot be read now.
std::optional<shell::SessionAccount> account_in_state_json(const shell::StateLock& state) {
  if (state.state_file_unread()) return std::nullopt;
  auto remembered = shell::load_state_file(state.data_folder());
  if (!remembered) return std::nullopt;
  return shell::account_of(*remembered);
}

// Takes up the folder's session as its record names it, in place of the one this program holds: the
// session, who it is and whether the folder is signed in at all, in one step. A record that names no
// account (an earlier build's) leaves it to state.json. The session's tokens are read by the restore
// that follows.
void take_up_the_recorded_session(shell::App& app) {
  const fs::path folder = shell::lock_state(app).data_folder();
  auto taken = read_folder_session(folder);
  // A marker that cannot be read shows the folder signed out; the restore says why.
  auto marker = read_token_file_checked(folder / kDeviceTokenFile);
  replace_session_in_memory(app, [&](const shell::StateLock& state) {
    if (taken) state->stored_session = taken->session;
    if (taken && taken->account) {
      shell::take_account(state->remembered, std::move(*taken->account));
    } else if (auto unrecorded = account_in_state_json(state)) {
      shell::take_account(state->remembered, std::move(*unrecorded));
    }
    if (marker && *marker) state->device_token = std::move(**marker);
  });
}

// A record an earlier build wrote names no account: that build writes the address to state.json after
// the record. A program that took the session up before it did shows the address once it is there.
void show_the_address_state_json_names(shell::App& app, std::string_view session) {
  {
    auto state = shell::lock_state(app);
    if (state->stored_session != session || !state->remembered.email.empty()) return;
    auto unrecorded = account_in_state_json(state);
    if (!unrecorded || unrecorded->email.empty()) return;
    // The identity read meanwhile is the session's own, where state.json names none yet.
    if (unrecorded->identity.empty()) unrecorded->identity = state->remembered.last_identity;
    shell::take_account(state->remembered, std::move(*unrecorded));
  }
  shell::emit_state(app);
}

// Set on a thread while a request refused for another session takes that one up and goes on: a second
// refusal in the same request is not taken up again.
thread_local bool taking_up_for_a_request = false;

// Held while a take-up reads the folder's session in: requests refused at once take it up once, and the
// others find it taken up. Two at once would each begin a session in memory, and the renewal of one
// would find its session ended by the other and end the pair it brought at the platform.
std::mutex taking_up_mutex;

// Whether the data folder holds the session this program holds (or none is known here).
bool holds_the_folders_session(shell::App& app) {
  fs::path folder;
  SessionOrigin origin;
  {
    auto state = shell::lock_state(app);
    folder = state.data_folder();
    origin = SessionOrigin{state->session_epoch, state->stored_session};
  }
  return folder_holds(folder, origin);
}

}  // namespace

void end_session_in_memory(shell::App& app) {
  replace_session_in_memory(app, {});
}

void take_up_session_begun_elsewhere(shell::App& app) {
  take_up_the_recorded_session(app);
  app.pool().submit([&app] { restore_session(app); });
}

bool take_up_for_a_refused_request(shell::App& app, const std::function<void()>& then) {
  if (taking_up_for_a_request) return false;
  taking_up_for_a_request = true;
  {
    // Read as a start reads it, for no page's request: the account is loaded as the session taken up.
    const shell::RequestSession::Scope outside(nullptr);
    const std::lock_guard one(taking_up_mutex);
    if (!holds_the_folders_session(app)) {
      log::info("a request finds that the data folder holds another session: this program takes it up");
      take_up_the_recorded_session(app);
      restore_session(app);
    }
  }
  // A page's request was made in the session just ended: it goes no further, and is answered so.
  if (!shell::request_of_another_session(app)) then();
  taking_up_for_a_request = false;
  return true;
}

void take_up_the_folders_session(shell::App& app) {
  fs::path folder;
  std::optional<std::string> held;
  bool signed_in = false;
  {
    auto state = shell::lock_state(app);
    folder = state.data_folder();
    held = state->stored_session;
    signed_in = state->device_token.has_value();
  }
  auto on_folder = read_folder_session(folder);
  if (!on_folder) return;
  if (held) {
    if (on_folder->session == *held) {
      if (!on_folder->account) show_the_address_state_json_names(app, *held);
      return;
    }
  } else {
    // Without a session known, only a signed-out program whose folder holds a session now has one to take up.
    if (signed_in) return;
    auto marker = read_token_file_checked(folder / kDeviceTokenFile);
    if (!marker || !*marker) return;
  }
  // A take-up under way takes up the same session; this may run on the windows' thread, which never waits.
  const std::unique_lock one(taking_up_mutex, std::try_to_lock);
  if (!one) return;
  log::info("the data folder holds a session another program began or ended: this program takes it up");
  take_up_session_begun_elsewhere(app);
}

Result<void> sign_out(shell::App& app) {
  auto ended = end_session(app);
  shell::tell_the_window_of_the_sign_out(app);
  return ended;
}

namespace {

// The restore's reads of the folder's session: its record, its tokens and its account, all of one session.
void restore_the_folders_session(shell::App& app, AccountAtStart account) {
  fs::path folder;
  std::optional<std::string> settings_unread;
  uint64_t epoch = 0;
  {
    auto state = shell::lock_state(app);
    folder = state.data_folder();
    settings_unread = state.settings_file_unread();
    epoch = state->session_epoch;
  }
  // A session file or credential entry that is there but could not be read (no right to it, no
  // descriptor left, a store that did not answer or was not reached) says nothing of the session: this
  // run starts signed out, and every file and entry stays for the next to read.
  const auto not_restored = [&app](std::string_view what) {
    log::warn(fmt::format("the session is not restored in this run: {}", what));
    shell::emit_state(app);
  };
  const auto unread = [&not_restored](std::string_view file, const Failure& cause) {
    not_restored(fmt::format("{} could not be read: {}", file, cause.message));
  };
  // A sign-in or sign-out made while the restore waited moved the session on: what it read is dropped.
  const auto overtaken = [&app, epoch] { return shell::lock_state(app)->session_epoch != epoch; };
  // The start reads the session without waiting for another program's exchange of its tokens, and shows
  // it; only the account's read may wait, as any request does, unless the command waits for the start.
  const auto account_read_now = [&] {
    if (account == AccountAtStart::read || lock_session_tokens(folder, false)) return true;
    log::info("the account is read once another program's exchange of the session's tokens ends");
    shell::emit_state(app);
    return false;
  };
  // The session the folder holds as this start found it, signed in or not: another there later is one
  // another program began or ended, which a save of this program's takes up first.
  shell::SessionAccount remembered;
  std::optional<std::string> read_first;
  if (auto found = read_folder_session(folder)) {
    read_first = found->session;
    bool shown_otherwise = false;
    {
      auto state = shell::lock_state(app);
      if (state->session_epoch != epoch) return;
      state->stored_session = found->session;
      if (found->account) {
        // What the window showed before came from state.json, which may hold an earlier build's address.
        shown_otherwise = found->account->email != state->remembered.email;
        shell::take_account(state->remembered, *found->account);
      }
      remembered = shell::account_of(state->remembered);
    }
    if (shown_otherwise) shell::emit_state(app);
    // A record an earlier build wrote names no account: the one state.json held is recorded with it, once,
    // and state.json is never read for it again. Left to a later start while another program holds the lock.
    if (!found->session.empty() && !found->account) {
      if (auto lock = lock_session_tokens(folder, false))
        (void)record_session_account(folder, found->session, remembered);
    }
  }
  auto crm_refresh = stored_crm_refresh_token(folder);
  if (!crm_refresh) return not_restored(crm_refresh.error().message);
  const bool crm = crm_refresh->token.has_value();
  if (crm) log::mask_held_secret(*crm_refresh->token);
  {
    auto state = shell::lock_state(app);
    if (state->session_epoch != epoch) return;
    state->crm_refresh_token = crm_refresh->token;
  }
  // What the start read (who the session is, its tokens, its marker) is of the session it found first,
  // or of the one it recorded for them (`adopted`). Another there now is one another program began or
  // ended while the start read: it is read again, whole, and never held as the account read before it.
  const auto read_again_if_moved_on = [&](const Result<std::string>& now,
                                          const std::optional<std::string>& adopted) {
    if (!now || (read_first && (*now == *read_first || *now == adopted))) return false;
    if (overtaken()) return true;
    log::info("the data folder's session changed while this start read it (another program signed in or "
              "out): it is read again");
    restore_the_folders_session(app, account);
    return true;
  };
  auto marker = read_token_file_checked(folder / kDeviceTokenFile);
  if (!marker) return unread(kDeviceTokenFile, marker.error());
  if (!*marker) {
    if (read_again_if_moved_on(folder_session(folder), std::nullopt)) return;
    shell::emit_state(app);
    return;
  }
  // Without the settings, where an earlier build kept the CRM token is not known: one the store may
  // hold would be passed over, and the session taken for another.
  if (!crm && crm_refresh->unrecorded && settings_unread && keychain_may_hold(kCrmRefreshTokenEntry))
    return unread(shell::kSettingsFile, Failure{*settings_unread});
  std::optional<std::string> app_refresh;
  if (!crm) {
    auto from_file = read_token_file_checked(folder / kAppRefreshTokenFile);
    if (!from_file) return unread(kAppRefreshTokenFile, from_file.error());
    app_refresh = std::move(*from_file);
  }
  if (overtaken()) return;
  // The session an earlier build left is recorded as this folder's with no other exchange of its tokens
  // between. The reads before do not hold the lock: a sign-in never waits on a keyring that is silent.
  // Nor does the start wait for the lock: held by another program, it leaves the record to a later start.
  std::optional<std::string> adopted;
  if (crm_refresh->unrecorded) {
    if (auto lock = lock_session_tokens(folder, false))
      adopted = adopt_stored_session(folder, *crm_refresh, remembered);
    else
      log::info(
          "the session an earlier build left is recorded by a later start: another program is changing "
          "the session's tokens");
  }
  auto session = folder_session(folder);
  if (read_again_if_moved_on(session, adopted)) return;
  {
    auto state = shell::lock_state(app);
    if (state->session_epoch != epoch) return;
    if (session) state->stored_session = std::move(*session);
    state->device_token = std::move(*marker);
    if (app_refresh) {
      log::mask_held_secret(*app_refresh);
      state->app_refresh_token = app_refresh;
    }
  }
  if (crm) {
    shell::emit_state(app);
    if (!account_read_now()) return;
    load_crm_user(app);
    shell::emit_state(app);
    return;
  }
  if (!app_refresh) {
    if (overtaken()) return;
    log::warn(
        fmt::format("the stored session is ended: {} names a session, but neither a CRM refresh token nor "
                    "{} of it is kept",
                    kDeviceTokenFile, kAppRefreshTokenFile));
    end_session(app);
    return;
  }
  if (!account_read_now()) return;
  load_app_workspace(app);
  shell::emit_state(app);
}

}  // namespace

void restore_session(shell::App& app, AccountAtStart account) {
  const fs::path folder = shell::lock_state(app).data_folder();
  clear_ended_entries(folder);
  send_listed_sign_outs_again(folder);
  restore_the_folders_session(app, account);
}

namespace {

// Serialises the file work of an identity change (state.json and the cache folder) against other
// identity changes and the clean-up at sign-out. Taken before the state lock, never while holding it.
std::mutex identity_files_mutex;

// A payload id: a non-zero JSON integer within the signed 64-bit range; anything else is none.
std::optional<int64_t> payload_id(const Json& payload, std::string_view key) {
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find(key);
  if (it == payload.end()) return std::nullopt;
  const auto id = json::exact_i64(*it);
  if (!id) return std::nullopt;
  if (*id == 0) return std::nullopt;
  return id;
}

std::optional<std::string> payload_text(const Json& payload, std::string_view key) {
  std::string text = json::json_trimmed_str(payload, key);
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

void load_app_workspace(shell::App& app) {
  uint64_t epoch = 0;
  {
    auto state = shell::lock_state(app);
    epoch = state->session_epoch;
  }
  auto answer = relay(app, Method::get, route("v1/me"));
  if (!answer) {
    log::warn(fmt::format("could not load the app workspace: {}", answer.error().message));
    return;
  }
  const Json payload = take_data(std::move(*answer));
  const auto workspace = payload_id(payload, "workspace_id");
  const auto member = payload_id(payload, "member_id");
  std::optional<std::string> identity;
  {
    auto state = shell::lock_state(app);
    if (state->session_epoch != epoch || !state->device_token) return;
    if (workspace && member) {
      state->app_identity = shell::AppIdentity{*workspace, *member};
      identity = fmt::format("app:{}:{}", *workspace, *member);
    } else {
      state->app_identity.reset();
    }
    state->app_workspace_name = payload_text(payload, "workspace_name");
    state->app_role = payload_text(payload, "role");
  }
  if (identity) remember_identity(app, epoch, *identity);
}

void remember_identity(shell::App& app, uint64_t epoch, const std::string& identity) {
  std::unique_lock files(identity_files_mutex);
  std::filesystem::path folder;
  bool changed_user = false;
  {
    auto state = shell::lock_state(app);
    // A load overtaken by a sign-out or a new sign-in records nothing.
    if (state->session_epoch != epoch || !state->device_token) return;
    auto& remembered = state->remembered;
    if (remembered.last_identity == identity) return;
    changed_user = !remembered.last_identity.empty();
    if (changed_user) {
      const bool crm_to_app = identity.starts_with("app:") && !remembered.last_identity.starts_with("app:");
      if (!crm_to_app) {
        remembered.receipt_watermarks.clear();
        remembered.chatdb_cursor = 0;
      }
    }
    remembered.last_identity = identity;
    folder = state.data_folder();
  }
  if (changed_user) remove_cache_dir(folder);
  files.unlock();
  // Who the session is goes into the folder's record, only while it holds this session: under the
  // folder's lock, so that no sign-in or sign-out of another program comes between the look and the
  // write. A folder that has no record yet (an earlier build's, not adopted while a store it may use
  // could not be read) keeps it in state.json, as that build did, until a record is written.
  auto lock = lock_session_tokens(folder);
  if (!lock) {
    log::warn(fmt::format("the identity is not recorded: {}", lock.error().message));
    return;
  }
  std::string session;
  shell::SessionAccount account;
  {
    auto state = shell::lock_state(app);
    if (state->session_epoch != epoch) return;
    session = state->stored_session.value_or("");
    account = shell::account_of(state->remembered);
  }
  if (!session.empty()) {
    if (auto recorded = record_session_account(folder, session, account); !recorded)
      log::warn(fmt::format("could not write {}: {}", kSessionSecretsFile, recorded.error().message));
    return;
  }
  auto on_folder = read_folder_session(folder);
  if (!on_folder || !on_folder->session.empty()) return;
  auto state = shell::lock_state(app);
  if (state->session_epoch == epoch) (void)shell::save_app_state_of_an_unrecorded_folder(state);
}

std::unique_lock<std::mutex> lock_identity_files() {
  return std::unique_lock(identity_files_mutex);
}

}  // namespace vantrel::api
