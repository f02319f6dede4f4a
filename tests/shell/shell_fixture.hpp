/*
 * Gives the shell tests a fixture that points process-wide hooks at recorders before each test and
 * unhooks them after it. Commands go in through call(), and their effects come back through
 * events(), revealed_, opener_ and log_lines(). SetUp registers only the launch entry with the
 * App, so a test whose commands need the session state calls load() first.
 */
#pragma once

// A shell as the hosts start it, in a scratch folder: the session state registered with an App
// whose events are recorded, a credential store in memory, a launch-at-login entry in the scratch
// folder, a recording link opener, and the log's echo captured.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/token_store.hpp"
#include "core/json/write.hpp"
#include "platform/credential_store.hpp"
#include "platform/launch_at_login.hpp"
#include "platform/url_opener.hpp"
#include "shell/app_state.hpp"
#include "shell/diagnostics.hpp"
#include "shell/links.hpp"
#include "shell/local_encryption.hpp"
#include "shell/log.hpp"
#include "shell/screen_capture.hpp"
#include "shell/shell_commands.hpp"
#include "support/invoke.hpp"
#include "support/text_files.hpp"

namespace vantrel::shell::testing {

namespace fs = std::filesystem;

using vantrel::testing::read_text;

// ASSERT_NE returns from this function only, so after a failed open the test is marked as failed
// but its caller goes on.
inline void write_text(const fs::path& path, std::string_view text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

struct Event {
  std::string name;
  std::string payload;  // compact JSON
};

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vantrel-shell-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder's path only after this
    // call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // The folder is named but not created, which lets a test put a plain file in its place.
    data_ = root_ / "data";

    log::testing::reset();
    echo_ = std::tmpfile();
    log::testing::set_echo(echo_);

    store_ = std::make_shared<platform::MemoryCredentialStore>();
    api::set_credential_store(store_);
    shell::set_local_encryption(false);
    shell::set_local_encryption_hook(api::apply_local_encryption);
    opener_ = std::make_shared<platform::RecordingUrlOpener>();
    set_url_opener(opener_);
    set_file_revealer([this](const fs::path& file) -> Result<void> {
      std::lock_guard lock(mutex_);
      revealed_.push_back(file);
      return {};
    });
    launch_ = std::make_unique<platform::LaunchAtLogin>(root_ / "autostart", "com.tarnwick.vantrel",
                                                        "Vantrel", "/opt/vantrel/vantrel");
    app_.manage(*launch_);
    app_.set_event_sink([this](std::string_view, std::string_view event, std::string_view payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(event), std::string(payload)});
    });
    register_shell_commands(table_);
  }

  void TearDown() override {
    // The log is reset before its echo file is closed, because writing to a closed FILE is
    // undefined.
    log::testing::reset();
    if (echo_) std::fclose(echo_);
    // The revealer set in SetUp captures this fixture, so it must be gone before the fixture is
    // destroyed.
    set_url_opener(nullptr);
    set_file_revealer(nullptr);
    api::set_credential_store(nullptr);
    shell::set_local_encryption(false);
    shell::set_local_encryption_hook(nullptr);
    set_screen_capture_applier(nullptr);
    // The error code overload keeps a folder that cannot be removed from throwing out of the
    // teardown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Builds the state from the data folder, as start-up does, and registers it.
  AppState& load() {
    // A second call stands for a restart. It destroys the previous state, so references from an
    // earlier load() must not be used afterwards.
    state_ = AppState::load(data_);
    app_.manage(*state_);
    return *state_;
  }

  ::vantrel::testing::Answer call(const std::string& name, std::string payload = "{}") {
    return ::vantrel::testing::invoke(table_, app_, name, std::move(payload));
  }

  // Returns a copy made under the lock, so a test can walk through it while other threads still
  // add events.
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Event> events_named(std::string_view name) {
    std::vector<Event> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  void clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  // Every log line echoed so far, those the pages handed over included, each without its timestamp
  // (level, category and message).
  std::vector<std::string> log_lines() {
    // The log is flushed first and the stream second, so that lines still waiting in either are in
    // the file before it is read from the start.
    log::flush();
    std::fflush(echo_);
    std::rewind(echo_);
    std::vector<std::string> lines;
    std::string line;
    for (int c; (c = std::fgetc(echo_)) != EOF;) {
      if (c == '\n') {
        // Cuts at the first space, which ends the timestamp; a line with no space is kept whole.
        // Text after the last newline is not returned.
        const size_t space = line.find(' ');
        lines.push_back(space == std::string::npos ? line : line.substr(space + 1));
        line.clear();
      } else {
        line.push_back(static_cast<char>(c));
      }
    }
    // Back to the end, so that later log lines are appended rather than written over old ones. C
    // also requires a reposition between reading and writing the same stream.
    std::fseek(echo_, 0, SEEK_END);
    return lines;
  }

  fs::path root_;
  fs::path data_;
  std::FILE* echo_ = nullptr;
  std::shared_ptr<platform::MemoryCredentialStore> store_;
  std::shared_ptr<platform::RecordingUrlOpener> opener_;
  std::unique_ptr<platform::LaunchAtLogin> launch_;
  std::unique_ptr<AppState> state_;
  // Declared after launch_ and state_, so it is destroyed before the objects registered with it.
  App app_;
  CommandTable table_;
  std::mutex mutex_;  // guards events_ and revealed_
  std::vector<Event> events_;
  std::vector<fs::path> revealed_;
};

inline constexpr std::string_view kFreshSnapshot =
    R"({"signedIn":false,"sessionKind":null,"setupDone":true,"user":null,"appWorkspaceName":null,)"
    R"("appRole":null,"phoneScope":null,"email":"","settings":{"appleID":"","pollSeconds":60,)"
    R"("sendGapSeconds":30,"launchAtLogin":false,"encryptLocalData":false},"engine":null,"authError":null,)"
    R"("busy":false})";

}  // namespace vantrel::shell::testing
