#pragma once

// A page's request belongs to the session the page showed when it made it. The bridge notes the session
// counter (SessionFields::session_epoch) with each call, and the command's body runs on its thread as a
// request of that session. Whatever moved the session on since (another program's sign-in or sign-out on
// the data folder, taken up here; a sign-in or sign-out in another window), the request gets no token of
// the session that followed: it is not carried out, and it is answered once with a sentence that names
// the account signed in now, or says that the folder is signed out, whatever the command made of the
// refused token. The next request the page makes goes as the account it is shown. A sign-in or sign-out
// the request makes itself moves it on to the session it leads to. Work no page asked for (the runner's
// command, a start's restore, a background load) belongs to no request and is not held to one.
//
//   auto request = std::make_shared<RequestSession>(epoch);          // the dispatcher, per page call
//   invocation.reply = answered_in_its_session(invocation.reply, request);
//   RequestSession::Scope in(request);                                // around the body
//   ...
//   if (auto refused = request_of_another_session(app)) return fail(*refused);   // before a token

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "shell/invocation.hpp"

namespace vantrel::shell {

class RequestSession {
 public:
  explicit RequestSession(uint64_t epoch) : epoch_(epoch) {}

  // The request the body running on this thread is, for as long as the scope lasts; a null request:
  // work of no page's request (a take-up's restore, run on a request's thread).
  class Scope {
   public:
    explicit Scope(std::shared_ptr<RequestSession> request);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    std::shared_ptr<RequestSession> outer_;
  };

  // The sentence the request is answered with, once a token was refused to it.
  std::optional<std::string> refusal() const;

 private:
  friend std::optional<std::string> request_of_another_session(App& app);
  friend void request_moves_on(App& app);
  mutable std::mutex mutex_;  // guards epoch_ and refusal_
  uint64_t epoch_;
  std::optional<std::string> refusal_;
};

// For a page's request running on this thread whose session is no longer the program's: the sentence
// that names the account signed in now (or says the folder is signed out), kept as the request's answer.
// Nothing while it is, and for work no page asked for. Call before handing the request a token, and
// once it has one. Takes the state lock: the caller must not hold it.
std::optional<std::string> request_of_another_session(App& app);

// A sign-in or sign-out the request running on this thread makes itself: the request belongs to the
// session it leads to from now on. Nothing for work no page asked for.
void request_moves_on(App& app);

// The reply of a page's request: answers with the request's refusal, once it was refused, in place of
// whatever the body answers.
Reply answered_in_its_session(Reply reply, std::shared_ptr<RequestSession> request);

}  // namespace vantrel::shell
