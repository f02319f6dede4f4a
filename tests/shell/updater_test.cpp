#include "shell/updater.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "context/endpoints.hpp"
#include "core/json/reader.hpp"
#include "platform/scratch_folder.hpp"
#include "platform/unique_fd.hpp"
#include "support/fake_platform.hpp"
#include "support/folder_snapshot.hpp"
#include "support/minisign_signer.hpp"
#include "support/owner.hpp"
#include "support/release_package.hpp"
#include "support/scoped_env.hpp"
#include "support/tar_builder.hpp"

namespace vantrel::shell::updater {
namespace {

namespace fs = std::filesystem;
using vantrel::testing::FakePlatform;
using vantrel::testing::MinisignSigner;
using vantrel::testing::TarBuilder;

constexpr std::string_view kManifestPath = "/v1/public/app-updates/prod/linux-x86_64/latest.json";
constexpr std::string_view kCrmManifestPath = "/api/v1/public/app-updates/prod/linux-x86_64/latest.json";
// The page that asks, unless a test says otherwise.
constexpr std::string_view kPage = "main";

std::string manifest(std::string_view version, std::string_view url, std::string_view signature,
                     std::string_view target = "linux-x86_64") {
  Json m = {{"version", version},
            {"notes", "Faster search."},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms", {{target, {{"url", url}, {"signature", signature}}}}}};
  return m.dump();
}

// The trusted comment a release is signed with.
std::string release(std::string_view version, std::string_view target = "linux-x86_64") {
  return "vantrel " + std::string(version) + " " + std::string(target);
}

TarBuilder new_program() {
  return vantrel::testing::release_package("echo new\n", "new certificates");
}

// An installed program folder (prefix/lib/vantrel) beside which the update works, the fake
// platform serving the manifest and the package, and the key the package is signed with.
class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() {
    fs::create_directories(folder() / "native-phone");
    write(folder() / "vantrel", "#!/bin/sh\necho old\n", 0755);
    write(folder() / "vantrel-invoke", "old runner", 0755);
    write(folder() / "native-phone/ca.pem", "old certificates", 0644);
    fs::create_symlink("native-phone/ca.pem", folder() / "ca-link");
    before_ = vantrel::testing::snapshot_folder(folder());
    settings_.endpoints = {fake_.base_url() + std::string(kManifestPath), fake_.base_url() + std::string(kCrmManifestPath)};
    settings_.pubkey = signer_.public_key_base64();
    settings_.current_version = "1.3.65";
    settings_.program_folder = folder();
    settings_.allow_http = true;
  }

  static void write(const fs::path& path, std::string_view content, fs::perms mode) {
    std::ofstream(path, std::ios::binary) << content;
    fs::permissions(path, mode);
  }
  static void write(const fs::path& path, std::string_view content, unsigned mode) {
    write(path, content, static_cast<fs::perms>(mode));
  }

  fs::path folder() const { return scratch_.path() / "lib" / "vantrel"; }

  // Serves a package and the manifest offering it as 1.4.0.
  void serve(const std::string& package, const std::string& signature_file) {
    fake_.on("GET", "/pkg/vantrel.tar.gz").reply(200, package).header("Content-Type", "application/gzip");
    fake_.on("GET", std::string(kManifestPath))
        .reply(200, manifest("1.4.0", fake_.base_url() + "/pkg/vantrel.tar.gz", encode_base64(signature_file)));
  }
  void serve_signed(const std::string& package) { serve(package, signed_release(package)); }
  std::string signed_release(const std::string& package) const {
    return signer_.sign(package, minisign::Form::prehashed, release("1.4.0"));
  }

  // The sentence of a whole update, or "ok".
  std::string update(Updater& updater, std::vector<Progress>* progress = nullptr) {
    auto offer = updater.check(kPage);
    if (!offer) return offer.error().message;
    auto done = updater.download_and_install(kPage, [&](const Progress& p) {
      if (progress) progress->push_back(p);
    });
    return done ? "ok" : done.error().message;
  }

  // The page's download_and_install of `package`, under way once the server has sent its first half;
  // the server holds the rest until release_held().
  std::future<Result<void>> held_install(Updater& updater, const std::string& package) {
    held_ = std::make_shared<vantrel::testing::FakeStream>();
    fake_.on("GET", "/pkg/vantrel.tar.gz").stream(200, held_);
    held_->push(package.substr(0, package.size() / 2));
    std::promise<void> started;
    auto under_way = started.get_future();
    auto done = std::async(std::launch::async, [&updater, started = std::move(started)]() mutable {
      bool once = false;
      auto done = updater.download_and_install(kPage, [&](const Progress&) {
        if (!std::exchange(once, true)) started.set_value();
      });
      if (!once) started.set_value();
      return done;
    });
    under_way.wait();
    return done;
  }
  void release_held(const std::string& package) {
    held_->push(package.substr(package.size() / 2));
    held_->finish();
  }

  // Nothing beside the program folder but the lock file: no download, no half-unpacked folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder().parent_path())) {
      const auto name = entry.path().filename().string();
      if (name != "vantrel" && name != ".vantrel-update.lock") names.push_back(name);
    }
    return names;
  }

  // The sentence of a whole update run in a child process, as nobody when `as_nobody` (which only
  // root may ask for); `first` runs in the child before it.
  //
  // The child is forked from this process while the fake platform's threads run. A child forked at the
  // moment one of them held an allocator lock waits for it forever (AddressSanitizer's allocator takes
  // no locks around a fork): an alarm ends such a child and it is forked again, a few times at most.
  std::string update_in_child(bool as_nobody, const std::function<void()>& first = {}) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      int pipe_ends[2];
      if (::pipe(pipe_ends) != 0) return "no pipe";
      const pid_t child = ::fork();
      if (child < 0) return "no child";
      if (child == 0) {
        ::alarm(60);
        ::close(pipe_ends[0]);
        if (first) first();
        using vantrel::testing::kNobody;
        if (as_nobody && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
          ::_exit(2);
        net::HttpClient http;
        Updater updater(http, settings_);
        auto offer = updater.check(kPage);
        auto done = updater.download_and_install(kPage, {});
        const std::string sentence = !offer ? offer.error().message : done ? "ok" : done.error().message;
        (void)!::write(pipe_ends[1], sentence.data(), sentence.size());
        ::_exit(0);
      }
      ::close(pipe_ends[1]);
      std::string sentence;
      char buffer[512];
      for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) sentence.append(buffer, got);
      ::close(pipe_ends[0]);
      int status = 0;
      ::waitpid(child, &status, 0);
      if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)) return sentence;
    }
    return "the child never finished";
  }

  std::string administrators() const {
    return "Vantrel is installed in " + folder().string() +
           ", which this account cannot change: updates there are installed by an administrator.";
  }

  void expect_untouched() const {
    EXPECT_EQ(vantrel::testing::snapshot_folder(folder()), before_);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }

  platform::testing::ScratchFolder scratch_;
  FakePlatform fake_;
  net::HttpClient http_;
  MinisignSigner signer_;
  Settings settings_;
  std::map<std::string, std::string> before_;
  std::shared_ptr<vantrel::testing::FakeStream> held_;
};

TEST_F(UpdaterTest, OffersOnlyANewerVersionAsTheManifestGivesIt) {
  struct Case {
    std::string body;
    std::string answer;  // the offer as JSON text, "null", or the sentence
  };
  const std::string url = fake_.base_url() + "/pkg/vantrel.tar.gz";
  Json no_date = json::parse(manifest("1.4.0", url, "c2ln")).value();
  no_date.erase("pub_date");
  no_date.erase("notes");
  const Case cases[] = {
      {manifest("1.4.0", url, "c2ln"),
       R"({"currentVersion":"1.3.65","date":"2026-12-01T10:00:00Z","notes":"Faster search.","version":"1.4.0"})"},
      {no_date.dump(), R"({"currentVersion":"1.3.65","date":null,"notes":"","version":"1.4.0"})"},
      {manifest("1.3.66-beta.1", url, "c2ln"),
       R"({"currentVersion":"1.3.65","date":"2026-12-01T10:00:00Z","notes":"Faster search.","version":"1.3.66-beta.1"})"},
      {manifest("1.3.65", url, "c2ln"), "null"},
      {manifest("1.3.65+build.7", url, "c2ln"), "null"},
      {manifest("1.3.65-rc.1", url, "c2ln"), "null"},
      {manifest("1.2.99", url, "c2ln"), "null"},
      {manifest("1.3.9", url, "c2ln"), "null"},
      {manifest("v1.4.0", url, "c2ln"), "The update manifest's version \"v1.4.0\" is not a semantic version."},
      {manifest("1.4", url, "c2ln"), "The update manifest's version \"1.4\" is not a semantic version."},
      {manifest("01.4.0", url, "c2ln"), "The update manifest's version \"01.4.0\" is not a semantic version."},
      {manifest("1.4.0", url, "c2ln", "windows-x86_64"), "The update manifest offers nothing for linux-x86_64."},
      {manifest("1.4.0", "ftp://example.test/p.tgz", "c2ln"),
       "The update manifest's download address is not an https address."},
      // Plain http only to this machine, and only because the platform is on it too.
      {manifest("1.4.0", "http://192.0.2.1/p.tgz", "c2ln"),
       "The update manifest's download address is not an https address."},
      {manifest("1.4.0", "http://updates.example.test/p.tgz", "c2ln"),
       "The update manifest's download address is not an https address."},
      {manifest("1.4.0", "http://localhost:9/p.tgz", "c2ln"),
       R"({"currentVersion":"1.3.65","date":"2026-12-01T10:00:00Z","notes":"Faster search.","version":"1.4.0"})"},
      {"<html>Not here</html>", "The update manifest cannot be read: expected value at line 1 column 1."},
      {R"({"version":"1.4.0"})", "The update manifest cannot be read: missing field `platforms` at line 1 column 19."},
  };
  for (const auto& c : cases) {
    fake_.on("GET", std::string(kManifestPath)).reply(200, c.body);
    auto offer = check(http_, settings_);
    const std::string answer = !offer ? offer.error().message : *offer ? offer_json(**offer).dump() : "null";
    EXPECT_EQ(answer, c.answer) << c.body;
  }
  // The second endpoint was asked only after the first one's manifest was refused.
  EXPECT_EQ(fake_.count("GET", kCrmManifestPath), 9u);
}

TEST_F(UpdaterTest, MovesOnToTheSecondEndpointAfterA404OrNoConnection) {
  const std::string offered = manifest("1.4.0", fake_.base_url() + "/p", "c2ln");
  fake_.on("GET", std::string(kCrmManifestPath)).reply(200, offered);

  // The first endpoint answers 404.
  auto offer = check(http_, settings_);
  ASSERT_TRUE(offer && *offer) << (offer ? "null" : offer.error().message);
  EXPECT_EQ((*offer)->version, "1.4.0");

  // The first endpoint does not answer at all: a port nobody listens on.
  FakePlatform gone;
  Settings unreachable = settings_;
  unreachable.endpoints[0] = gone.base_url() + std::string(kManifestPath);
  gone.stop();
  offer = check(http_, unreachable);
  ASSERT_TRUE(offer && *offer) << (offer ? "null" : offer.error().message);

  // The first one's manifest cannot be used; the second one's can.
  fake_.on("GET", std::string(kManifestPath)).reply(200, "not a manifest");
  offer = check(http_, settings_);
  ASSERT_TRUE(offer && *offer) << (offer ? "null" : offer.error().message);
  fake_.on("GET", std::string(kManifestPath)).reply(404);

  // Neither has a manifest.
  fake_.on("GET", std::string(kCrmManifestPath)).reply(404);
  EXPECT_EQ(check(http_, settings_).error().message, "No update information was found.");
  fake_.on("GET", std::string(kManifestPath)).reply(500, "{}");
  EXPECT_EQ(check(http_, settings_).error().message, "The update server answered HTTP 500.");
}

TEST(UpdaterEndpoints, TakeTheLinuxTargetAndTheServicesVariablesHostsOnly) {
  const auto& config = context::built_in_config();
  {
    vantrel::testing::ScopedEnv app(context::kAppApiUrlVariable, std::nullopt);
    vantrel::testing::ScopedEnv crm(context::kCrmUrlVariable, std::nullopt);
    EXPECT_EQ(manifest_endpoints(config),
              (std::vector<std::string>{
                  "https://api.tarnwick.app/v1/public/app-updates/prod/linux-x86_64/latest.json",
                  "https://crm.tarnwick.com/api/v1/public/app-updates/prod/linux-x86_64/latest.json"}));
    EXPECT_FALSE(settings_for(config, "/opt/x").allow_http);
  }
  vantrel::testing::ScopedEnv app(context::kAppApiUrlVariable, "http://127.0.0.1:8123/staging/");
  vantrel::testing::ScopedEnv crm(context::kCrmUrlVariable, "https://crm.staging.test:9443/x");
  EXPECT_EQ(manifest_endpoints(config),
            (std::vector<std::string>{
                "http://127.0.0.1:8123/v1/public/app-updates/prod/linux-x86_64/latest.json",
                "https://crm.staging.test:9443/api/v1/public/app-updates/prod/linux-x86_64/latest.json"}));
  const auto settings = settings_for(config, "/opt/x");
  EXPECT_TRUE(settings.allow_http);
  EXPECT_EQ(settings.current_version, "1.3.65");
  EXPECT_EQ(settings.pubkey, config.updater.pubkey);
}

TEST_F(UpdaterTest, SwapsInTheSignedPackage) {
  const std::string package = new_program().gzip();
  // What an update that was killed mid-way left behind goes with the next one.
  fs::create_directories(folder().parent_path() / ".vantrel-new-a1b2c3/native-phone");
  write(folder().parent_path() / ".vantrel-download-x1y2z3", "half a package", 0600u);
  serve_signed(package);
  // A restart in place replaces this process: what lies beside the program folder as it is made stays
  // there, the old program and the package among it.
  std::optional<std::vector<std::string>> at_restart;
  settings_.restart = [&]() -> Result<void> {
    at_restart = leftovers();
    return {};
  };
  Updater updater(http_, settings_);
  std::vector<Progress> progress;
  ASSERT_EQ(update(updater, &progress), "ok");
  EXPECT_EQ(vantrel::testing::snapshot_folder(folder()).at("vantrel").substr(6),
            vantrel::testing::answering_script("echo new\n"));
  EXPECT_FALSE(fs::exists(folder() / "ca-link"));
  EXPECT_EQ(at_restart, std::vector<std::string>{});
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().downloaded, 0u);
  EXPECT_EQ(progress.back().downloaded, package.size());
  EXPECT_EQ(progress.back().total, package.size());
}

TEST_F(UpdaterTest, InstallingWithoutACheckChecksFirst) {
  fake_.on("GET", std::string(kManifestPath)).reply(200, manifest("1.3.65", fake_.base_url() + "/p", "c2ln"));
  Updater current(http_, settings_);
  EXPECT_EQ(current.download_and_install(kPage, {}).error().message,
            "No version newer than 1.3.65 is on offer.");
  expect_untouched();

  serve_signed(new_program().gzip());
  Updater fresh(http_, settings_);
  ASSERT_TRUE(fresh.download_and_install(kPage, {}));
  EXPECT_EQ(vantrel::testing::snapshot_folder(folder()).at("native-phone/ca.pem").substr(6), "new certificates");
}

TEST_F(UpdaterTest, EveryBadPackageLeavesTheProgramFolderAsItWas) {
  const std::string good = new_program().gzip();
  std::string altered = good;
  altered[altered.size() / 2] ^= 0x20;
  const MinisignSigner stranger;
  const auto signed_package = [&](TarBuilder tar) { return tar.gzip(); };
  const auto signed_as = [&](std::string_view comment) {
    return signer_.sign(good, minisign::Form::prehashed, comment);
  };
  // 33 parts, and 1,025 bytes in parts a file system takes: both would unpack without the caps.
  std::string deep_path;
  for (int level = 0; level < 32; ++level) deep_path += "d/";
  deep_path += "file";
  std::string long_path;
  for (int level = 0; level < 4; ++level) long_path += std::string(250, 'l') + "/";
  long_path += std::string(1025 - long_path.size(), 'n');
  struct Case {
    std::string name;
    std::string package;
    std::string signature;  // the signature file; empty: the release signed with the trusted key
    std::string sentence;
    bool fetched = true;  // whether the package was asked for at all
  };
  const std::vector<Case> cases = {
      {"another key", good, stranger.sign(good, minisign::Form::prehashed, release("1.4.0")),
       "The update is signed with another key than the one this program trusts."},
      {"truncated", good.substr(0, good.size() - 10), signed_release(good),
       "The update's signature does not match its package: the package is damaged or was altered."},
      {"altered", altered, signed_release(good),
       "The update's signature does not match its package: the package is damaged or was altered."},
      {"not minisign", good, "this is not a signature\n", "The update's signature is not a minisign signature.",
       false},
      {"legacy form", good, signer_.sign(good, minisign::Form::plain, release("1.4.0")),
       "The update's signature is in minisign's legacy form, which this program does not accept.", false},
      {"an older release offered as 1.4.0", good, signed_as(release("1.3.64")),
       "The update package is signed as \"vantrel 1.3.64 linux-x86_64\", but only a package signed as "
       "\"vantrel 1.4.0 linux-x86_64\" and newer than the running 1.3.65 is installed."},
      {"a newer release than offered", good, signed_as(release("1.4.1")),
       "The update package is signed as \"vantrel 1.4.1 linux-x86_64\", but only a package signed as "
       "\"vantrel 1.4.0 linux-x86_64\" and newer than the running 1.3.65 is installed."},
      {"another system's release", good, signed_as(release("1.4.0", "windows-x86_64")),
       "The update package is signed as \"vantrel 1.4.0 windows-x86_64\", but only a package signed as "
       "\"vantrel 1.4.0 linux-x86_64\" and newer than the running 1.3.65 is installed."},
      {"minisign's own comment", good, signed_as("timestamp:1700000000\tfile:vantrel-1.4.0-linux-x86_64.tar.gz"),
       "The update package is signed as \"timestamp:1700000000\tfile:vantrel-1.4.0-linux-x86_64.tar.gz\", but only "
       "a package signed as \"vantrel 1.4.0 linux-x86_64\" and newer than the running 1.3.65 is installed."},
      {"too deep", signed_package(new_program().file(deep_path, "x")), "",
       "The update package holds a path more than 32 levels deep."},
      {"too long", signed_package(new_program().file(long_path, "x")), "",
       "The update package holds a path longer than 1024 bytes."},
      {"absolute path", signed_package(new_program().file("/tmp/evil", "x")), "",
       "The update package holds a file with an absolute path: /tmp/evil."},
      {"dot dot", signed_package(new_program().file("native-phone/../../evil", "x")), "",
       "The update package holds a path that leaves the program folder: native-phone/../../evil."},
      {"link out", signed_package(new_program().symlink("escape", "../../etc")), "",
       "The update package holds a link that points out of the program folder: escape -> ../../etc."},
      {"absolute link", signed_package(new_program().symlink("escape", "/etc/passwd")), "",
       "The update package holds a link that points out of the program folder: escape -> /etc/passwd."},
      {"device", signed_package(new_program().typed("null", '3')), "",
       "The update package holds a device file or a pipe: null."},
      {"fifo", signed_package(new_program().typed("pipe", '6')), "",
       "The update package holds a device file or a pipe: pipe."},
      {"not gzip", new_program().tar(), "", "The update package is not a valid archive."},
      {"cut archive", vantrel::testing::gzip(new_program().unterminated()), "",
       "The update package ends before its last file is complete."},
      {"no program", signed_package(TarBuilder().file("readme", "x")), "",
       "The update package holds no vantrel program."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.package, c.signature.empty() ? signed_release(c.package) : c.signature);
    fake_.clear_requests();
    Updater updater(http_, settings_);
    EXPECT_EQ(update(updater), c.sentence);
    EXPECT_EQ(fake_.count("GET", "/pkg/vantrel.tar.gz"), c.fetched ? 1u : 0u);
    expect_untouched();
  }
}

TEST_F(UpdaterTest, ADownloadCutShortOrTooLargeChangesNothing) {
  const std::string package = new_program().gzip() + std::string(300'000, '\0');
  {
    SCOPED_TRACE("over the cap");
    serve_signed(package);
    Settings capped = settings_;
    capped.max_package_bytes = 100'000;
    Updater updater(http_, capped);
    EXPECT_EQ(update(updater), "The update package is larger than this program accepts.");
    expect_untouched();
  }
  {
    SCOPED_TRACE("over the cap, its length not told");
    auto live = std::make_shared<vantrel::testing::FakeStream>();
    serve_signed(package);
    fake_.on("GET", "/pkg/vantrel.tar.gz").stream(200, live);
    live->push(package);
    live->finish();
    Settings capped = settings_;
    capped.max_package_bytes = 100'000;
    Updater updater(http_, capped);
    EXPECT_EQ(update(updater), "The update package is larger than this program accepts.");
    expect_untouched();
  }
  {
    SCOPED_TRACE("the connection drops");
    auto live = std::make_shared<vantrel::testing::FakeStream>();
    serve_signed(package);
    fake_.on("GET", "/pkg/vantrel.tar.gz").stream(200, live);
    live->push(package.substr(0, 1000));
    live->break_off();
    Updater updater(http_, settings_);
    EXPECT_TRUE(update(updater).starts_with("The update download broke off: ")) << update(updater);
    expect_untouched();
  }
  {
    SCOPED_TRACE("the server refuses");
    serve_signed(package);
    fake_.on("GET", "/pkg/vantrel.tar.gz").reply(403, "no");
    Updater updater(http_, settings_);
    EXPECT_EQ(update(updater), "The update package could not be downloaded: HTTP 403.");
    expect_untouched();
  }
}

// A server that sends a byte now and then, never falling silent long enough for the quiet limit:
// the download's average rate ends it, and the lock goes with it.
TEST_F(UpdaterTest, ATricklingDownloadIsStoppedAndLeavesNothing) {
  const std::string package = new_program().gzip();
  serve_signed(package);
  auto trickle = std::make_shared<vantrel::testing::FakeStream>();
  fake_.on("GET", "/pkg/vantrel.tar.gz").stream(200, trickle);
  for (const char byte : package) trickle->push(std::string(1, byte), std::chrono::milliseconds(200));
  Settings slow = settings_;
  slow.download_grace = std::chrono::milliseconds(100);
  slow.min_download_rate = 64 * 1024;
  Updater updater(http_, slow);
  EXPECT_EQ(update(updater), "The update download was stopped: it came in slower than 64 KB a second.");
  expect_untouched();

  serve_signed(package);
  Updater next(http_, settings_);
  EXPECT_EQ(update(next), "ok");
}

// The page's cancel: closing the offer it was given ends its download while the server is quiet.
TEST_F(UpdaterTest, ClosingTheOfferCancelsItsDownloadAndLeavesNothing) {
  const std::string package = new_program().gzip();
  serve_signed(package);
  Updater updater(http_, settings_);
  const auto offer = updater.check(kPage);
  ASSERT_TRUE(offer && offer->is_object()) << (offer ? offer->dump() : offer.error().message);
  const auto rid = offer->at("rid").get<uint32_t>();
  EXPECT_EQ(updater.close(kPage, rid + 1).error().message,
            fmt::format("There is no open update {}.", rid + 1));

  auto install = held_install(updater, package);
  ASSERT_TRUE(updater.close(kPage, rid));
  const auto done = install.get();
  EXPECT_EQ(done ? "ok" : done.error().message, "The update download was cancelled.");
  expect_untouched();
  EXPECT_EQ(updater.close(kPage, rid).error().message, fmt::format("There is no open update {}.", rid));

  // The lock went with it, and a new check makes a new offer.
  serve_signed(package);
  EXPECT_EQ(update(updater), "ok");
}

// `download` keeps the checked package for a later `install`: neither that install's own sweep nor
// a program started meanwhile takes it for what a killed update left.
TEST_F(UpdaterTest, ADownloadIsKeptForItsInstall) {
  serve_signed(new_program().gzip());
  Updater updater(http_, settings_);
  EXPECT_EQ(updater.install(kPage).error().message, "No update has been downloaded: download it first.");
  ASSERT_TRUE(updater.check(kPage));
  const auto downloaded = updater.download(kPage, {});
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  EXPECT_EQ(remove_update_leftovers(folder()), std::vector<std::string>{});
  const auto installed = updater.install(kPage);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(vantrel::testing::snapshot_folder(folder()).at("vantrel").substr(6),
            vantrel::testing::answering_script("echo new\n"));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_EQ(updater.install(kPage).error().message, "No update has been downloaded: download it first.");
}

// The page cancels and checks again at once, while the server holds the download: the cancel still
// ends the download of the offer it closed, and nothing is installed.
TEST_F(UpdaterTest, ACancelHoldsThoughACheckFollowsAtOnce) {
  const std::string package = new_program().gzip();
  serve_signed(package);
  Updater updater(http_, settings_);
  const auto offer = updater.check(kPage);
  ASSERT_TRUE(offer && offer->is_object()) << (offer ? offer->dump() : offer.error().message);
  auto install = held_install(updater, package);
  ASSERT_TRUE(updater.close(kPage, offer->at("rid").get<uint64_t>()));
  ASSERT_TRUE(updater.check(kPage));
  release_held(package);
  const auto done = install.get();
  EXPECT_EQ(done ? "ok" : done.error().message, "The update download was cancelled.");
  expect_untouched();
}

// Each page's offer is its own: another page can neither close it nor replace it with a check of
// its own. A check of the page's own replaces it, but the download under way stays the page's to
// cancel by the rid it was given.
TEST_F(UpdaterTest, EachPagesOfferIsItsOwnToCancel) {
  const std::string package = new_program().gzip();
  serve_signed(package);
  Updater updater(http_, settings_);
  const auto offer = updater.check(kPage);
  ASSERT_TRUE(offer && offer->is_object()) << (offer ? offer->dump() : offer.error().message);
  const auto rid = offer->at("rid").get<uint64_t>();
  EXPECT_EQ(updater.close("second", rid).error().message, fmt::format("There is no open update {}.", rid));

  auto install = held_install(updater, package);
  const auto second = updater.check("second");
  ASSERT_TRUE(second && second->is_object());
  EXPECT_EQ(updater.close("second", rid).error().message, fmt::format("There is no open update {}.", rid));
  const auto again = updater.check(kPage);
  ASSERT_TRUE(again && again->is_object());
  EXPECT_TRUE(updater.close(kPage, rid));
  release_held(package);
  const auto done = install.get();
  EXPECT_EQ(done ? "ok" : done.error().message, "The update download was cancelled.");
  expect_untouched();
  EXPECT_TRUE(updater.close("second", second->at("rid").get<uint64_t>()));
  EXPECT_TRUE(updater.close(kPage, again->at("rid").get<uint64_t>()));
}

// A package waits for the install of its own page only: another page's install finds none, and once
// the page is gone (its window closed) the package goes.
TEST_F(UpdaterTest, APackageWaitsForItsOwnPagesInstall) {
  serve_signed(new_program().gzip());
  Updater updater(http_, settings_);
  ASSERT_TRUE(updater.download("second", {}));
  EXPECT_EQ(updater.install(kPage).error().message, "No update has been downloaded: download it first.");
  EXPECT_EQ(leftovers().size(), 1u);
  updater.forget("second");
  EXPECT_EQ(updater.install("second").error().message, "No update has been downloaded: download it first.");
  expect_untouched();
}

TEST_F(UpdaterTest, AFullDiskWhileUnpackingChangesNothing) {
  serve_signed(new_program().file("big", std::string(200'000, 'b')).gzip());
  Settings settings = settings_;
  size_t written = 0;
  settings.write_call = [&](int fd, const void* bytes, size_t size) -> ssize_t {
    if (written + size > 100'000) {
      errno = ENOSPC;
      return -1;
    }
    written += size;
    return ::write(fd, bytes, size);
  };
  Updater updater(http_, settings);
  EXPECT_EQ(update(updater), "There is not enough free disk space to unpack the update.");
  expect_untouched();
}

TEST_F(UpdaterTest, ASecondInstallWhileOneRunsIsRefused) {
  serve_signed(new_program().gzip());
  Updater updater(http_, settings_);
  ASSERT_TRUE(updater.check(kPage));

  // Another program running from the same folder holds the update.
  {
    const auto lock_path = folder().parent_path() / ".vantrel-update.lock";
    platform::UniqueFd other(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
    EXPECT_EQ(updater.download_and_install(kPage, {}).error().message,
              "An update is already being installed.");
    expect_untouched();
  }

  // This program's own download is still under way.
  const std::string package = new_program().gzip();
  auto first = held_install(updater, package);
  EXPECT_EQ(updater.download_and_install(kPage, {}).error().message, "An update is already being installed.");
  EXPECT_EQ(updater.install(kPage).error().message, "An update is already being installed.");
  release_held(package);
  const auto done = first.get();
  EXPECT_TRUE(done) << done.error().message;
}

TEST_F(UpdaterTest, ASystemInstallOrABuildFolderIsNotReplaced) {
  serve_signed(new_program().gzip());
  {
    std::ofstream(folder() / "CMakeCache.txt") << "build";
    Updater updater(http_, settings_);
    EXPECT_EQ(update(updater), "This program runs from its build folder, which an update does not replace.");
    fs::remove(folder() / "CMakeCache.txt");
    expect_untouched();
  }

  // A folder this account may not write to. As root that means running the update as another user.
  fs::permissions(scratch_.path(), fs::perms(0755));
  fs::permissions(folder().parent_path(), fs::perms(0755));
  const bool root = ::geteuid() == 0;
  EXPECT_EQ(update_in_child(root, [&] {
              if (!root) fs::permissions(folder().parent_path(), fs::perms(0555));
            }),
            administrators());
  fs::permissions(folder().parent_path(), fs::perms(0755));
  EXPECT_EQ(vantrel::testing::snapshot_folder(folder()), before_);
}

// The user's own install, with an update lock left that this account cannot open (mode 000, or
// another account's): the sentence names the lock and what is wrong with it, since the user can mend it.
TEST_F(UpdaterTest, AnUpdateLockTheUserCannotOpenIsNamed) {
  using vantrel::testing::kNobody;
  serve_signed(new_program().gzip());
  const bool root = ::geteuid() == 0;
  const fs::path lock = folder().parent_path() / ".vantrel-update.lock";
  std::ofstream(lock).close();
  fs::permissions(lock, fs::perms::none);
  if (root) {
    fs::permissions(scratch_.path(), fs::perms(0755));
    ASSERT_TRUE(vantrel::testing::give_to(folder().parent_path(), kNobody));
  }
  EXPECT_EQ(update_in_child(root), "The update could not start: its lock file " + lock.string() +
                                       " could not be opened: Permission denied.");
  EXPECT_EQ(vantrel::testing::snapshot_folder(folder()), before_);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// An administrator installed into the user's own prefix (`sudo cmake --install --prefix ~/.local`):
// the user could swap the folder, but never remove the old program's files afterwards.
TEST_F(UpdaterTest, AFolderTheUserDoesNotWhollyOwnIsNotReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing files to another account needs root";
  using vantrel::testing::give_to;
  using vantrel::testing::kNobody;
  serve_signed(new_program().gzip());
  fs::permissions(scratch_.path(), fs::perms(0755));
  ASSERT_EQ(::lchown(folder().parent_path().c_str(), kNobody, kNobody), 0);
  struct Case {
    const char* name;
    const char* administrators;  // what in the program folder stays root's; the rest is the user's
  };
  for (const Case c : {Case{"the program folder", "."}, Case{"a folder inside it", "native-phone"},
                       Case{"a file inside it", "vantrel-invoke"}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(give_to(folder(), kNobody));
    ASSERT_TRUE(give_to(folder() / c.administrators, 0));
    EXPECT_EQ(update_in_child(true), administrators());
    EXPECT_EQ(vantrel::testing::snapshot_folder(folder()), before_);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vantrel::shell::updater
