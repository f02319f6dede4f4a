#pragma once

// A session ends at the platform whenever it ends here: a sign-out, a sign-in over it, a pair that could
// be kept nowhere. Before the platform is told, the session's newest refresh token is listed in the data
// folder's kEndedTokensFile (owner-only, written whole, beside the session's own token files): it stays
// there until the platform takes the sign-out or answers that it holds no session for the token (it
// lapsed, or was ended before). A sign-out the platform did not take (no answer, an address it cannot be
// reached at, 408, 429 or a 5xx) is sent again at every later start and while a program runs. Nothing but
// these sign-outs reads the list: a token there is ended, and no request or renewal uses it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::api {

// How the platform answered a sign-out.
enum class SignOutAnswer {
  taken,     // the session is over there
  not_good,  // it holds no session for the token (a 4xx): over there already
  not_taken  // no answer, or one that says nothing of the session (408, 429, a 5xx)
};

// The outcome of one sign-out: the answer, the refresh token it was sent with (a renewal first replaces
// the one handed in), and, when not taken, why, as the end of a sentence ("did not answer",
// "answered 503 Service Unavailable").
struct SignOut {
  SignOutAnswer answer = SignOutAnswer::not_taken;
  std::string token;
  std::string why;
};

// POST v1/auth/signout for `refresh_token` at `base`, with `access` as the bearer while it is good for more
// than 5 seconds, else after one renewal (whose pair's access token is the bearer and whose refresh token
// replaces the one handed in: `renewed` hears it before the sign-out goes out); a renewal that fails leaves
// no bearer and the token as it was. Never repeated on its own.
SignOut send_sign_out(const std::string& base, std::string refresh_token, std::optional<std::string> access,
                      int64_t expiry, const std::function<void(const std::string&)>& renewed = {});

// Lists `token` as the refresh token of a session that ended here, so that it is sent again until the
// platform takes it. Call holding the folder's lock where this program could take it. False when the list
// could not be written (the log says why): its sign-out is then sent once, and not again.
bool list_ended_token(const std::filesystem::path& data_folder, std::string_view token);

// Tells the platform of the end of the session whose newest refresh token, listed by list_ended_token,
// is `refresh` (send_sign_out, the list following a renewal it makes first), and takes the token off the
// list once the platform took the sign-out or answered that it holds no session for it. One it did not take
// stays listed, is sent again while this program runs, and is said by sign_outs_not_taken; `not_taken` is
// given its sentence. Waits for the request: call on a worker.
void tell_the_platform_of_the_end(const std::filesystem::path& data_folder, std::string refresh,
                                  std::optional<std::string> access, int64_t expiry,
                                  const std::function<void(const std::string&)>& not_taken = {});

// At a start: the sign-outs the data folder lists are sent again on a thread of their own (the start does
// not wait), and the program's end waits for them as for a sign-out's request, within its bound.
void send_listed_sign_outs_again(const std::filesystem::path& data_folder);

// What a sign-out the platform did not take says: the session is over here, and not yet there.
std::string sign_out_not_taken_sentence(std::string_view why);

// The sentences of the sign-outs this run began that the platform did not take: the runner's exit says
// them. Empty when every one was taken.
std::vector<std::string> sign_outs_not_taken();

namespace testing {
// How long a sign-out the platform did not take waits before it is sent again while the program runs, at
// first (it doubles at every try, up to 5 minutes); nothing sets back the built-in 10 seconds.
void set_sign_out_retry_delay(std::optional<std::chrono::milliseconds> delay);
}  // namespace testing

}  // namespace vantrel::api
