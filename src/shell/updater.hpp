#pragma once

// The update plug-in: asks the update endpoints for the manifest, offers a newer version, downloads
// its package beside the program folder while telling the page how far it got, checks the package's
// minisign signature and that it was signed as the version offered, unpacks it into a new folder and
// swaps that folder in with one step. Until the swap the old program folder is never touched, so
// every failure leaves the running program whole.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "context/config.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"
#include "platform/program_package.hpp"
#include "platform/unique_fd.hpp"

namespace vantrel::shell::updater {

// The manifest's target of this build, where the configuration names the Windows one.
inline constexpr std::string_view kTarget = "linux-x86_64";

struct Settings {
  std::vector<std::string> endpoints;  // manifest addresses, tried in order
  std::string pubkey;                  // base64 of a minisign public-key file
  std::string current_version;
  std::filesystem::path program_folder;
  uint64_t max_manifest_bytes = uint64_t{1} << 20;
  uint64_t max_package_bytes = uint64_t{1} << 30;
  // Past its grace, a download that has come in slower on average than this many bytes a second is
  // stopped: a server that trickles cannot hold the update, and its lock, for ever. A package of N
  // bytes thus gets at most the grace and N / rate seconds.
  uint64_t min_download_rate = 16 * 1024;
  std::chrono::milliseconds download_grace{60'000};
  // For a platform on this machine (tests, a local platform): package addresses on a loopback host
  // may be plain http.
  bool allow_http = false;
  // Starts the program anew once download_and_install has swapped the new folder in, with the lock
  // still held; in place it returns only on failure. The install has started each program for its
  // start check already: the restart need not again. None: no restart (tests).
  std::function<Result<void>()> restart;
  platform::UnpackLimits unpack_limits;
  platform::WriteCall write_call;  // tests: a disk that fills up
};

// The configured endpoints with this build's target, each one's scheme, host and port taken from
// its service's variable when that is set, as the API clients do. An endpoint whose service
// variable is set to nothing usable is left out.
std::vector<std::string> manifest_endpoints(const context::AppConfig& config);

// The settings of this run: the configuration's endpoints and key, this build's version.
Settings settings_for(const context::AppConfig& config, std::filesystem::path program_folder);

struct Offer {
  std::string version;
  std::string current_version;
  std::string notes;
  std::optional<std::string> date;
  std::string url;
  std::string signature;  // the minisign signature file's text
};

// {"version", "currentVersion", "notes", "date"}.
Json offer_json(const Offer& offer);

// The first valid manifest of the endpoints decides; an offer only for a newer version.
Result<std::optional<Offer>> check(net::Transport& transport, const Settings& settings);

struct Progress {
  uint64_t downloaded = 0;
  std::optional<uint64_t> total;
};
using ProgressCall = std::function<void(const Progress&)>;

// A package on disk beside the program folder whose signature has been checked; the file goes
// when this does. While it lives it holds a lock on the file, which tells a sweep of the folder (this
// process's or another's) that the package is no leftover: it waits for its install.
class DownloadedPackage {
 public:
  DownloadedPackage() = default;
  DownloadedPackage(std::filesystem::path path, platform::UniqueFd file)
      : path_(std::move(path)), file_(std::move(file)) {}
  DownloadedPackage(DownloadedPackage&& other) noexcept
      : path_(std::exchange(other.path_, {})), file_(std::move(other.file_)) {}
  DownloadedPackage& operator=(DownloadedPackage&& other) noexcept;
  DownloadedPackage(const DownloadedPackage&) = delete;
  DownloadedPackage& operator=(const DownloadedPackage&) = delete;
  ~DownloadedPackage();

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return file_.get(); }
  explicit operator bool() const { return !path_.empty(); }

 private:
  std::filesystem::path path_;
  platform::UniqueFd file_;
};

// Asked several times a second while a download runs; true ends it.
using CancelledCall = std::function<bool()>;

// Streams the offer's package to a temporary file beside the program folder and checks it.
Result<DownloadedPackage> download(net::Transport& transport, const Settings& settings, const Offer& offer,
                                   const ProgressCall& progress, const CancelledCall& cancelled = {});

// Unpacks the package into a new folder beside the program folder and swaps it in, once the system is
// known to start the desktop program it holds; otherwise the program folder is left as it was.
Result<void> install(const Settings& settings, const DownloadedPackage& package);

// Removes what an update left beside the program folder (a download, a folder unpacked or swapped
// out) when it was killed, or when the process that downloaded a package for a later install ended
// without it, unless an update running now holds the lock. A package a live process downloaded and
// keeps for its install is not a leftover. Answers the names of what was removed.
std::vector<std::string> remove_update_leftovers(const std::filesystem::path& program_folder);

// The file beside the program folder that an update holds a lock on from its start until it has
// restarted the programs it restarts.
std::filesystem::path update_lock_path(const std::filesystem::path& program_folder);

// The plug-in's state between its commands. Each page (the label of the web view that calls) has an
// offer of its own, made by its latest check, and the package downloaded for it; the `rid` a check
// answers is unique in the process, and only the page it was given to can close it. One download or
// install runs at a time, in this process and across processes on one program folder.
class Updater {
 public:
  Updater(net::Transport& transport, Settings settings) : transport_(transport), settings_(std::move(settings)) {}

  // The page's new offer as the page gets it, with the `rid` that closes it, or null. It replaces the
  // page's earlier offer; one whose download runs stays open until that download ends, so the page
  // can still cancel it.
  Result<Json> check(std::string_view page);
  // The package of the page's offer; without one, of the offer a check makes now. Kept for the
  // page's install.
  Result<void> download(std::string_view page, const ProgressCall& progress);
  // The package the page downloaded last.
  Result<void> install(std::string_view page);
  // Both, then the restart into the new program.
  Result<void> download_and_install(std::string_view page, const ProgressCall& progress);
  // Ends the download of the page's offer `rid` names, if one runs, and drops the offer and its
  // package: the page's way to cancel an update. Nothing undoes it.
  Result<void> close(std::string_view page, uint64_t rid);
  // The page's window is gone: its offers are closed.
  void forget(std::string_view page);

  const Settings& settings() const { return settings_; }

 private:
  using Cancel = std::shared_ptr<std::atomic<bool>>;
  // An offer that can still be closed: a page's latest, one whose download runs, or one whose package
  // waits for its install.
  struct OpenOffer {
    std::string page;
    Offer offer;
    Cancel cancelled = std::make_shared<std::atomic<bool>>(false);  // set by close() alone
    int downloads = 0;
  };
  struct PageUpdate {
    uint64_t offer = 0;  // the rid of the page's latest offer; 0 when it has none
    DownloadedPackage package;
    uint64_t package_offer = 0;
  };
  enum class Then { keep, install };

  // The package of the page's offer, checked now when it has none. Kept for the page's install (and
  // then not returned), or returned to be installed at once.
  Result<DownloadedPackage> download_locked(std::string_view page, const ProgressCall& progress, Then then);
  uint64_t open_offer(std::string_view page, Offer offer);
  void retire(uint64_t rid);

  net::Transport& transport_;
  Settings settings_;
  std::mutex mutex_;  // guards open_, pages_ and last_rid_
  std::map<uint64_t, OpenOffer> open_;
  std::map<std::string, PageUpdate, std::less<>> pages_;
  uint64_t last_rid_ = 0;
};

}  // namespace vantrel::shell::updater
