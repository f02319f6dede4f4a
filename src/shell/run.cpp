/*
 * Builds the desktop's window settings and context, and ties the app, the window host and the
 * command bridge together for the life of a Desktop. The caller adds hooks and set-up tasks, calls
 * assemble to listen for window events, then start, which stores the context, installs the bridge,
 * may create the main window and ends in setup_app. Window events later clear what was kept for a
 * page or window, and the destructor undoes the bindings. The two phone hooks are process-wide and
 * share one mutex, apart from any Desktop.
 */
#include "shell/run.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>

#include "platform/url_opener.hpp"
#include "shell/log.hpp"
#include "shell/screen_capture.hpp"
#include "shell/startup.hpp"
#include "shell/updater_group.hpp"
#include "shell/window_commands.hpp"

namespace vantrel::shell {

namespace {

std::mutex stop_phone_mutex;  // guards stop_phone and pause_phone_hook
std::function<void()> stop_phone;
PausePhoneHook pause_phone_hook;

// Lives on the stack of build_context_on_own_thread and is shared with the new thread without a
// lock: the caller reads result only after the join.
struct ContextJob {
  std::function<context::ApplicationContext()> build;
  std::optional<context::ApplicationContext> result;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  // An exception that left a thread's start function would end the process, so it becomes an empty
  // result, which the caller turns into kContextPanicked.
  try {
    job->result = job->build();
  } catch (...) {
    job->result.reset();
  }
  return nullptr;
}

}  // namespace

platform::WindowSettings main_window_settings(const context::MainWindowConfig& c) {
  platform::WindowSettings s;
  s.label = std::string(c.label);
  s.title = std::string(c.title);
  s.page = std::string(c.page);
  s.inner_size = {double(c.size.width), double(c.size.height)};
  s.min_inner_size = platform::LogicalSize{double(c.min_size.width), double(c.min_size.height)};
  s.visible = c.visible;
  s.focused = c.focused;
  s.decorations = c.decorations;
  s.resizable = c.resizable;
  s.transparent = c.transparent;
  s.always_on_top = c.always_on_top;
  s.skip_taskbar = c.skip_taskbar;
  s.shadow = c.shadow;
  return s;
}

Result<void> open_main_window(App& app, platform::WindowHost& host) {
  if (auto made = host.create_window(main_window_settings(context::built_in_config().main_window)); !made)
    return made;
  apply_capture_protection(host, kMainWindow);
  bind_window_host(app, &host);
  return {};
}

Result<context::ApplicationContext> build_context_on_own_thread(
    std::function<context::ApplicationContext()> build, size_t stack_bytes) {
  ContextJob job{std::move(build), std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // A size the system refuses, such as one below its minimum, gives a nonzero rc; the creation is
  // then skipped and the same rc reaches the message. Both calls return their error number instead
  // of setting errno.
  int rc = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attributes, build_context, &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) return fail(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
  pthread_join(thread, nullptr);
  if (!job.result) return fail(std::string(kContextPanicked));
  return std::move(*job.result);
}

void set_stop_phone_hook(std::function<void()> hook) {
  std::lock_guard lock(stop_phone_mutex);
  stop_phone = std::move(hook);
}

void run_stop_phone_hook() {
  std::function<void()> hook;
  {
    // The hook is copied under the lock and called outside it, so a slow hook blocks no setter,
    // and one that sets a hook itself does not deadlock on the mutex.
    std::lock_guard lock(stop_phone_mutex);
    hook = stop_phone;
  }
  if (hook) hook();
}

void set_pause_phone_hook(PausePhoneHook hook) {
  std::lock_guard lock(stop_phone_mutex);
  pause_phone_hook = std::move(hook);
}

std::function<void()> pause_phone(App& app) {
  PausePhoneHook hook;
  {
    std::lock_guard lock(stop_phone_mutex);
    hook = pause_phone_hook;
  }
  if (hook) return hook(app);
  run_stop_phone_hook();
  return {};
}

Desktop::Desktop(platform::WindowHost& host, DesktopOptions options)
    : host_(host), options_(std::move(options)) {}

Desktop::~Desktop() {
  // The listener goes first because its callback captures this; the pool is drained while the host
  // is still bound, and the hooks are dropped only after that.
  if (listener_) host_.remove_window_event_listener(*listener_);
  // Nothing that outlives this object may reach the host through the app any more.
  set_screen_capture_applier(nullptr);
  app_.set_event_sink(nullptr);
  app_.pool().drain();
  bind_window_host(app_, nullptr);
  // The services the features attached (the sweeper among them) end here.
  setup_tasks_.clear();
  window_gone_.clear();
}

void Desktop::on_window_gone(WindowGone hook) {
  window_gone_.push_back(std::move(hook));
}

void Desktop::add_setup_task(SetupTask task) {
  setup_tasks_.push_back(std::move(task));
}

std::optional<std::string> Desktop::page_of(std::string_view label) const {
  if (!bridge_) return std::nullopt;
  return bridge_->page_of(label);
}

void Desktop::assemble() {
  listener_ = host_.add_window_event_listener([this](const platform::WindowEvent& e) { on_window_event(e); });
}

Result<void> Desktop::start(context::ApplicationContext context) {
  // Stored first, because the bridge is built from this member; the parameter has been moved from.
  context_ = std::move(context);
  bridge_ = std::make_unique<Bridge>(app_, table_, *context_, host_);
  bridge_->install();
  bind_window_host(app_, &host_);
  // Captures the host by reference, so it must be cleared before the host goes, as the destructor
  // does.
  set_screen_capture_applier([&host = host_](bool is_protected) {
    for (const auto& label : host.window_labels()) host.set_capture_protected(label, is_protected);
  });
  // Links that leave the application's origin go to the user's browser, never into a window.
  host_.set_link_handler([](std::string uri) {
    static platform::DesktopUrlOpener opener;
    if (auto opened = opener.open_link(uri); !opened)
      log::warn(fmt::format("could not open a link: {}", opened.error().message));
  });

  const auto& main = context_->config.main_window;
  if (main.create_at_start) {
    if (auto made = host_.create_window(main_window_settings(main)); !made)
      return fail(fmt::format("error while running Vantrel: {}", made.error().message));
  }
  return setup_app();
}

Result<void> Desktop::setup_app() {
  // The main window may be absent here, since create_at_start can be false.
  if (host_.has_window(kMainWindow)) apply_capture_protection(host_, kMainWindow);

  std::filesystem::path data_folder;
  if (options_.data_folder) {
    data_folder = *options_.data_folder;
  } else {
    auto folder = default_data_folder(options_.environment);
    if (!folder) return fail(fmt::format("no app data directory: {}", folder.error().message));
    data_folder = *folder;
  }
  // Opens the log, loads and registers the session state, and brings launch at login in line.
  state_ = start_shell(app_, data_folder, options_.environment);

  for (const auto& task : setup_tasks_) task(app_);
  return {};
}

void Desktop::on_window_event(const platform::WindowEvent& event) {
  // A replaced page leaves its window open, so the bridge is told only that the page is gone; a
  // destroyed window has its label forgotten as well. bridge_ is null until start, hence the
  // checks.
  if (event.kind == platform::WindowEvent::Kind::page_replaced && bridge_) bridge_->page_gone(event.label);
  if (event.kind != platform::WindowEvent::Kind::destroyed) return;
  for (const auto& gone : window_gone_) gone(event.label);
  forget_update_offers(app_, event.label);
  if (bridge_) {
    bridge_->page_gone(event.label);
    bridge_->forget(event.label);
  }
  if (event.label == kMainWindow) {
    run_stop_phone_hook();
    close_secondary_windows(app_);
  }
}

}  // namespace vantrel::shell
