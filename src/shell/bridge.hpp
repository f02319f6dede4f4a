#pragma once

// Where a page's command call meets native code: the permission check of the calling page and
// window, then the shell's command groups ("plugin:{group}|{command}") or the command dispatcher
// (both in command_groups.hpp, shared with the command runner), and the answer back to the page. Also serves the application's own origin from the
// asset table and carries the application's events to the pages.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "context/context.hpp"
#include "platform/window_host.hpp"
#include "shell/app.hpp"
#include "shell/command_table.hpp"

namespace vantrel::shell {

// The event a streaming channel's messages reach the calling page under: "__channel:{id}".
std::string channel_event_name(uint32_t channel);

// The application's own origin: every path answered from the asset table, HTML pages with their
// policy; an address of another host under the scheme gets 404.
platform::SchemeResponse serve_app_origin(const context::ApplicationContext& context,
                                          const platform::SchemeRequest& request);

class Bridge {
 public:
  // Sees every answer a page gets, refusals included (diagnostics, tests, the start-up benchmark).
  using AnswerObserver = std::function<void(const std::string& window, const std::string& name, bool ok,
                                            const std::string& json)>;

  Bridge(App& app, const CommandTable& table, const context::ApplicationContext& context,
         platform::WindowHost& host);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Takes over the host's command calls, registers the application's scheme, and sends the app's
  // events to the pages. Called once, before the first window is created.
  void install();

  // One call from a page; main thread.
  void handle(platform::CommandCall call, platform::CommandReply reply);

  // The address of the page a window showed at its latest call; nothing when it never called.
  std::optional<std::string> page_of(std::string_view window) const;
  void forget(std::string_view window);

  // The page `window` showed is gone (the window closed, or another page took its place): the
  // streams it started stop listening at once, and what they still had on the way to it is dropped.
  // Main thread.
  void page_gone(std::string_view window);

  void set_answer_observer(AnswerObserver observer);

 private:
  App& app_;
  const CommandTable& table_;
  const context::ApplicationContext& context_;
  platform::WindowHost& host_;
  mutable std::mutex mutex_;  // guards pages_, listening_ and observer_
  std::map<std::string, std::string, std::less<>> pages_;
  // Per window, whether the page that made its calls since its last page change still listens: shared
  // with that page's channels, so that a stream waiting on a quiet platform sees the change too.
  std::map<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>> listening_;
  AnswerObserver observer_;
};

}  // namespace vantrel::shell
