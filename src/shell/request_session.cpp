/*
 * Ties work on a thread to the session epoch its request began with, and turns the request's
 * answer into a refusal once the program's epoch differs. A Scope puts the request in a
 * thread-local slot, where the check and the move-on find it. The check stores its sentence in the
 * request, and the wrapped reply reads it there when the body answers, possibly on another thread.
 */
#include "shell/request_session.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/json/write.hpp"
#include "shell/app_state.hpp"

namespace vantrel::shell {

namespace {

// Work passed on to another thread finds this null there, and so is not held to the session,
// unless it opens a Scope of its own.
thread_local std::shared_ptr<RequestSession> current_request;

// What the program shows now, as the sentence a request of an earlier session is answered with.
std::string another_session_sentence(const SessionFields& state) {
  if (!state.device_token) return "Not done: the session changed meanwhile, and Vantrel is signed out now.";
  std::string email = state.remembered.email;
  if (email.empty() && state.crm_user) email = state.crm_user->email;
  if (email.empty())
    return "Not done: the session changed meanwhile, and Vantrel is signed in to another account now.";
  return fmt::format("Not done: the session changed meanwhile, and Vantrel is signed in as {} now.", email);
}

}  // namespace

RequestSession::Scope::Scope(std::shared_ptr<RequestSession> request)
    : outer_(std::exchange(current_request, std::move(request))) {}

RequestSession::Scope::~Scope() {
  // Putting back the outer request lets scopes nest, so they must end in reverse order on the
  // thread that opened them.
  current_request = std::move(outer_);
}

std::optional<std::string> RequestSession::refusal() const {
  std::lock_guard lock(mutex_);
  return refusal_;
}

std::optional<std::string> request_of_another_session(App& app) {
  const std::shared_ptr<RequestSession> request = current_request;
  if (!request) return std::nullopt;
  std::lock_guard lock(request->mutex_);
  // Once refused, always: a request is answered once, with the first sentence it got.
  if (request->refusal_) return request->refusal_;
  // The request's mutex is taken before the state lock, here and in request_moves_on; the opposite
  // order elsewhere could deadlock.
  auto state = lock_state(app);
  // With a request noted at epoch 4 and the state at 5, this falls through to the refusal.
  if (state->session_epoch == request->epoch_) return std::nullopt;
  request->refusal_ = another_session_sentence(*state);
  return request->refusal_;
}

void request_moves_on(App& app) {
  const std::shared_ptr<RequestSession> request = current_request;
  if (!request) return;
  std::lock_guard lock(request->mutex_);
  // A refusal already stored stays, so moving on does not revive a refused request.
  request->epoch_ = lock_state(app)->session_epoch;
}

Reply answered_in_its_session(Reply reply, std::shared_ptr<RequestSession> request) {
  // The captured pointer keeps the request alive until the reply is gone, even after its Scope has
  // ended.
  const auto refused = [request]() -> std::optional<std::string> {
    auto sentence = request->refusal();
    if (!sentence) return std::nullopt;
    std::string text;
    json::append_string(text, *sentence);
    return text;
  };
  return Reply(
      [reply, refused](bool ok, std::string json) {
        if (auto text = refused()) return reply.reject(std::move(*text));
        ok ? reply.resolve(std::move(json)) : reply.reject(std::move(json));
      },
      [reply, refused](std::string bytes) {
        if (auto text = refused()) return reply.reject(std::move(*text));
        reply.resolve_bytes(std::move(bytes));
      },
      [reply, refused](json::TextSource text) {
        if (auto sentence = refused()) return reply.reject(std::move(*sentence));
        reply.resolve(std::move(text));
      });
}

}  // namespace vantrel::shell
