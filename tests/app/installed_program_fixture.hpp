#pragma once

// The program as `cmake --install` lays it out in a scratch prefix, the user's folders in another;
// its windows, the fake platform its updates come from and the packages they bring.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base64.hpp"
#include "core/json.hpp"
#include "core/minisign.hpp"
#include "platform/child_process.hpp"
#include "platform/desktop_claim/requests.hpp"
#include "platform/restart_callers.hpp"
#include "platform/scratch_folder.hpp"
#include "support/fake_platform.hpp"
#include "support/invoke_process.hpp"
#include "support/minisign_signer.hpp"
#include "support/release_package.hpp"
#include "support/scoped_env.hpp"
#include "support/tar_builder.hpp"
#include "support/text_files.hpp"
#include "test_paths.hpp"

namespace vantrel::testing {

// The program installed into a scratch prefix, with the user's folders in another.
class InstalledProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto run = run_program(VANTREL_CMAKE_COMMAND, "--install '" VANTREL_BINARY_DIR "' --prefix '" +
                                                            prefix().string() + "'");
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (home_ / "state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
  }

  std::filesystem::path prefix() const { return prefix_.path() / "prefix"; }
  std::filesystem::path folder() const { return prefix() / "lib" / "vantrel"; }
  std::filesystem::path log_file() const {
    return home_.path() / "state" / "com.tarnwick.vantrel" / "logs" / "vantrel.log";
  }
  // Another user's folders on the same program: a data folder and a log of their own.
  std::filesystem::path other_data() const { return home_.path() / "other-data"; }
  std::filesystem::path other_log() const {
    return home_.path() / "other-state" / "com.tarnwick.vantrel" / "logs" / "vantrel.log";
  }

  size_t wait_for_log(const std::string& text, size_t from = 0) const {
    return testing::wait_for_text(log_file(), text, from);
  }

  // The process id in the start line "… process {pid}, …" at `at`.
  pid_t pid_at(size_t at) const {
    const std::string log = read_text(log_file());
    const size_t start = log.find(", process ", at);
    return start == std::string::npos ? -1 : pid_t(std::atoi(log.c_str() + start + 10));
  }

  // The installed desktop program started through its bin/ link, once its start line is in `log`.
  std::unique_ptr<platform::ChildProcess> open_window(const std::filesystem::path& log) const {
    auto window = platform::ChildProcess::start_with(prefix() / "bin/vantrel", {}, {.discard_stderr = true},
                                                     [](std::string_view) {});
    if (!window) {
      ADD_FAILURE() << window.error().message;
      return nullptr;
    }
    const std::string started = "vantrel 1.3.65 started from " + folder().string() + ", process " +
                                std::to_string((*window)->pid()) + ",";
    EXPECT_NE(testing::wait_for_text(log, started), std::string::npos) << read_text(log);
    return std::move(*window);
  }
  // The same on the other user's folders.
  std::unique_ptr<platform::ChildProcess> open_other_window() const {
    ScopedEnv data("XDG_DATA_HOME", other_data().string());
    ScopedEnv state("XDG_STATE_HOME", (home_.path() / "other-state").string());
    return open_window(other_log());
  }

  // The CRM's manifest (the app service has none: 404) offering `version` at `url` with the signature.
  static void offer_update(FakePlatform& fake, const std::string& version, const std::string& url,
                           const std::string& signature_file) {
    const Json manifest = {
        {"version", version},
        {"notes", "New things."},
        {"pub_date", "2026-12-15T09:00:00Z"},
        {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", encode_base64(signature_file)}}}}}};
    fake.on("GET", "/api/v1/public/app-updates/prod/linux-x86_64/latest.json").reply(200, manifest.dump());
  }

  // What the prefix's lib/ holds beside the program folder.
  std::vector<std::string> beside_the_folder() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder().parent_path()))
      if (entry.path() != folder()) names.push_back(entry.path().filename().string());
    return names;
  }

  platform::testing::ScratchFolder prefix_;
  platform::testing::ScratchFolder home_;
};

// The fake platform the installed program is pointed at, and the throw-away key its update packages
// are signed with, trusted through the test build's switch.
struct UpdateService {
  FakePlatform fake;
  const MinisignSigner signer;
  ScopedEnv app{"TARNWICK_APP_API_URL", fake.base_url()};
  ScopedEnv crm{"TARNWICK_CRM_URL", fake.base_url()};
  ScopedEnv key{"VANTREL_TEST_UPDATE_PUBKEY", signer.public_key_base64()};
};

// Signed as scripts/package signs a release: "vantrel {version} linux-x86_64".
inline std::string signed_as(const MinisignSigner& key, const std::string& package, const std::string& version,
                             minisign::Form form = minisign::Form::prehashed) {
  return key.sign(package, form, "vantrel " + version + " linux-x86_64");
}

// The processes whose program lies under `folder`, by their process ids.
inline std::vector<pid_t> programs_under(const std::filesystem::path& folder) {
  std::vector<pid_t> pids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    const auto program = std::filesystem::read_symlink(entry.path() / "exe", error);
    if (!error && program.string().starts_with(folder.string() + "/")) pids.push_back(pid);
  }
  return pids;
}

// A package whose desktop program only adds "new program {its process id} {its argument count}" to
// `marker`: a window restarted in place into it keeps its process id. Like a new program whose window
// came up, it then tells the callers its restart was handed (a runner that asked for it) that it did.
inline std::string marking_program(const std::filesystem::path& marker) {
  return release_package("echo \"new program $$ $#\" >> '" + marker.string() + "'\n" +
                         "bash -c 'for call in $" + platform::kRestartCallersVariable +
                         "; do echo " + std::string(platform::claiming::kRestarted) +
                         " >&$call; done' 2>/dev/null\n")
      .gzip();
}

}  // namespace vantrel::testing
