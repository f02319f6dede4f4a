#include "shell/bridge.hpp"

#include <fmt/format.h>

#include <atomic>
#include <memory>

#include "context/assets.hpp"
#include "context/permissions.hpp"
#include "shell/app_state.hpp"
#include "shell/command_groups.hpp"

namespace vantrel::shell {

namespace {

// The host part of "scheme://host/...", as written.
std::string_view address_host(std::string_view uri) {
  const auto start = uri.find("://");
  if (start == std::string_view::npos) return {};
  std::string_view rest = uri.substr(start + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  return rest.substr(0, rest.find(':'));
}

// Every start and end of a session moves it on; nothing where the program keeps no session state.
std::optional<uint64_t> session_now(App& app) {
  auto* state = app.try_state<AppState>();
  if (state == nullptr) return std::nullopt;
  return state->lock()->session_epoch;
}

}  // namespace

std::string channel_event_name(uint32_t channel) {
  return fmt::format("{}{}", platform::kChannelEventPrefix, channel);
}

platform::SchemeResponse serve_app_origin(const context::ApplicationContext& context,
                                          const platform::SchemeRequest& request) {
  platform::SchemeResponse response;
  if (address_host(request.uri) != context.config.origin.host || context.assets == nullptr) {
    response.status = 404;
    return response;
  }
  auto served = context::serve_asset(*context.assets, context.config.security.csp, request.path);
  if (!served) {
    response.status = 404;
    return response;
  }
  response.content_type = served->content_type;
  response.body = std::move(served->body);
  if (served->content_security_policy)
    response.headers.emplace_back("Content-Security-Policy", *served->content_security_policy);
  return response;
}

Bridge::Bridge(App& app, const CommandTable& table, const context::ApplicationContext& context,
               platform::WindowHost& host)
    : app_(app), table_(table), context_(context), host_(host) {}

void Bridge::install() {
  host_.register_scheme(std::string(context_.config.origin.scheme),
                        [&context = context_](const platform::SchemeRequest& request) {
                          return serve_app_origin(context, request);
                        });
  host_.set_command_handler([this](platform::CommandCall call, platform::CommandReply reply) {
    handle(std::move(call), std::move(reply));
  });
  // Events may be raised on any thread; pages are only touched on the main thread.
  app_.set_event_sink([&host = host_](std::string_view target, std::string_view event, std::string_view payload) {
    host.post([&host, target = std::string(target), event = std::string(event), text = std::string(payload)] {
      if (target.empty()) {
        (void)host.emit_all(event, text);
      } else {
        (void)host.emit_to(target, event, text);
      }
    });
  });
}

void Bridge::set_answer_observer(AnswerObserver observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

std::optional<std::string> Bridge::page_of(std::string_view window) const {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(window);
  if (it == pages_.end()) return std::nullopt;
  return it->second;
}

void Bridge::forget(std::string_view window) {
  std::lock_guard lock(mutex_);
  if (auto it = pages_.find(window); it != pages_.end()) pages_.erase(it);
}

void Bridge::page_gone(std::string_view window) {
  std::lock_guard lock(mutex_);
  if (auto it = listening_.find(window); it != listening_.end()) {
    it->second->store(false);
    listening_.erase(it);
  }
}

void Bridge::handle(platform::CommandCall call, platform::CommandReply page_reply) {
  AnswerObserver observer;
  std::shared_ptr<std::atomic<bool>> listening;
  {
    std::lock_guard lock(mutex_);
    observer = observer_;
    pages_.insert_or_assign(call.window, call.page_uri);
    auto& page = listening_[call.window];
    if (!page) page = std::make_shared<std::atomic<bool>>(true);
    listening = page;
  }
  platform::CommandReply reply = page_reply;
  if (observer) {
    reply = platform::CommandReply(
        [page_reply, observer, window = call.window, name = call.name](bool ok, std::string json) {
          observer(window, name, ok, json);
          ok ? page_reply.resolve(std::move(json)) : page_reply.reject(std::move(json));
        },
        [page_reply, observer, window = call.window, name = call.name](std::string bytes) {
          // The observer learns that a bytes answer went out, never what it held.
          observer(window, name, true, std::string());
          page_reply.resolve_bytes(std::move(bytes));
        });
  }

  const auto page = context::classify_page(call.page_uri, context_.config.origin);
  const context::Caller caller{page, call.page_uri, call.window, call.window};

  Invocation invocation;
  invocation.name = call.name;
  invocation.payload = std::move(call.payload);
  invocation.caller = CallingWebView{call.window, page == context::PageKind::local};
  const auto session = session_now(app_);
  // The session the page showed as it made the call: its request is carried out in it or not at all.
  invocation.session = session;
  invocation.reply = Reply(
      [reply](bool ok, std::string json) { ok ? reply.resolve(std::move(json)) : reply.reject(std::move(json)); },
      [reply](std::string bytes) { reply.resolve_bytes(std::move(bytes)); },
      [reply](json::TextSource text) { reply.resolve(std::move(text)); });
  // A stream belongs to the page that started it and to the session it was started in: once that
  // page is gone (page_gone, on the main thread) or that session has ended (a sign-out or sign-in,
  // whoever made it), the stream's next look ends it, also while it waits on a quiet platform, and a
  // message already posted is dropped rather than given to the page that took its place, or to the
  // page of another session.
  const auto listens = [&app = app_, listening, session] {
    return listening->load() && session_now(app) == session;
  };
  invocation.channel_sender = [&host = host_, window = call.window, listens](uint32_t channel,
                                                                             std::string json) {
    if (!listens()) return false;
    host.post([&host, window, channel, listens, json = std::move(json)] {
      if (listens()) (void)host.emit_to(window, channel_event_name(channel), json);
    });
    return true;
  };
  invocation.channel_listening = listens;
  route_call(app_, table_, *context_.allowed_commands, caller, std::move(invocation));
}

}  // namespace vantrel::shell
