#include "shell/updater.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "context/config.hpp"
#include "context/endpoints.hpp"
#include "core/base64.hpp"
#include "core/minisign.hpp"
#include "core/semantic_version.hpp"
#include "net/outside_fetch.hpp"
#include "net/url_parts.hpp"
#include "platform/files.hpp"
#include "platform/start_check.hpp"
#include "platform/unique_fd.hpp"
#include "records/engine.hpp"

namespace vantrel::shell::updater {

namespace {

struct ManifestTarget {
  std::string url;
  std::string signature;
};
VANTREL_RECORD(ManifestTarget, "ManifestTarget", field("url", &R::url), field("signature", &R::signature))

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, Json> platforms;  // only this build's target is read
};
VANTREL_RECORD(Manifest, "Manifest", field("version", &R::version), field("notes", &R::notes),
               field("pub_date", &R::pub_date), field("platforms", &R::platforms))

constexpr std::string_view kWindowsTarget = "windows-x86_64";
constexpr std::string_view kLockName = ".vantrel-update.lock";
// Progress goes to the page at most once per this many bytes, and at the end.
constexpr uint64_t kProgressStep = 256 * 1024;

// "scheme://host[:port]" of an address, or nothing when it does not parse.
std::optional<std::string> origin_of(std::string_view url) {
  auto parts = net::parse_url(url);
  if (!parts) return std::nullopt;
  const bool ipv6 = parts->host.find(':') != std::string::npos;
  std::string origin = parts->scheme + "://" + (ipv6 ? "[" + parts->host + "]" : parts->host);
  if (parts->port) origin += ":" + *parts->port;
  return origin;
}

std::string_view reason_of(const net::TransportError& error) {
  return error.detail.empty() ? std::string_view("the connection failed") : std::string_view(error.detail);
}

// The sentence for a manifest that was answered but cannot be used, or the offer it makes.
Result<std::optional<Offer>> read_manifest(std::string_view body, const Settings& settings) {
  auto manifest = records::from_text<Manifest>(body);
  if (!manifest) return fail(fmt::format("The update manifest cannot be read: {}.", manifest.error().message));
  const auto offered = read_semantic_version(manifest->version);
  if (!offered)
    return fail(fmt::format("The update manifest's version \"{}\" is not a semantic version.", manifest->version));
  const auto current = read_semantic_version(settings.current_version);
  if (current && compare_versions(*offered, *current) <= 0) return std::optional<Offer>();

  const auto target = manifest->platforms.find(std::string(kTarget));
  if (target == manifest->platforms.end())
    return fail(fmt::format("The update manifest offers nothing for {}.", kTarget));
  auto entry = records::from_value<ManifestTarget>(target->second);
  if (!entry) return fail(fmt::format("The update manifest's {} entry cannot be read: {}.", kTarget, entry.error().message));
  auto parts = net::parse_url(entry->url);
  const bool plain_http_allowed =
      parts && parts->scheme == "http" && settings.allow_http && net::is_loopback_host(parts->host);
  if (!parts || (parts->scheme != "https" && !plain_http_allowed) || parts->has_credentials)
    return fail("The update manifest's download address is not an https address.");

  Offer offer;
  offer.version = manifest->version;
  offer.current_version = settings.current_version;
  offer.notes = manifest->notes.value_or("");
  offer.date = manifest->pub_date;
  offer.url = entry->url;
  offer.signature = entry->signature;
  return std::optional<Offer>(std::move(offer));
}

Failure no_system_install(const std::filesystem::path& folder) {
  return Failure{fmt::format(
      "Vantrel is installed in {}, which this account cannot change: updates there are installed by an "
      "administrator.",
      folder.string())};
}

bool refused_for_rights(int error_number) {
  return error_number == EACCES || error_number == EPERM || error_number == EROFS;
}

// The program folder's rights when an update may replace it; otherwise why not. Asked before the
// download and again before the swap.
Result<mode_t> replaceable(const std::filesystem::path& folder) {
  struct stat current {};
  if (::stat(folder.c_str(), &current) != 0 || !S_ISDIR(current.st_mode))
    return fail(fmt::format("The program folder {} is missing.", folder.string()));
  // A program run from where it was built is replaced by building it again, never by a package.
  if (std::filesystem::exists(folder / "CMakeCache.txt"))
    return fail("This program runs from its build folder, which an update does not replace.");
  if (::access(folder.parent_path().c_str(), W_OK) != 0 && refused_for_rights(errno))
    return std::unexpected(no_system_install(folder));
  // An administrator's install in a folder the user may write to (`sudo cmake --install --prefix
  // ~/.local`) could still be swapped, but the old program moved aside could then never be removed.
  if (!platform::owned_wholly_by(folder, ::geteuid())) return std::unexpected(no_system_install(folder));
  return current.st_mode;
}

// A fresh name beside the program folder: ".{folder}-{what}-XXXXXX".
std::string fresh_pattern(const std::filesystem::path& program_folder, std::string_view what) {
  return (program_folder.parent_path() / fmt::format(".{}-{}-XXXXXX", program_folder.filename().string(), what))
      .string();
}

// Whether a live process keeps the downloaded package at `path` for its install: it holds the lock
// DownloadedPackage takes.
bool kept_for_install(const std::filesystem::path& path) {
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  return file && ::flock(file.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// What an update ended mid-way (a crash, a power cut) left beside the program folder.
std::vector<std::filesystem::path> leftovers_of(const std::filesystem::path& program_folder) {
  const std::string name = program_folder.filename().string();
  std::vector<std::filesystem::path> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(program_folder.parent_path(), error)) {
    const std::string other = entry.path().filename().string();
    for (std::string_view what : {"download", "new"}) {
      const std::string prefix = fmt::format(".{}-{}-", name, what);
      if (!other.starts_with(prefix) || other.size() != prefix.size() + 6) continue;
      if (what == "download" && kept_for_install(entry.path())) continue;
      found.push_back(entry.path());
    }
  }
  return found;
}

// Only called under the update lock, when no other update can be using them.
void remove_leftovers(const std::filesystem::path& program_folder) {
  for (const auto& leftover : leftovers_of(program_folder)) (void)platform::remove_folder(leftover);
}

// One update at a time on a program folder, across every process that runs from it.
class UpdateLock {
 public:
  static Result<UpdateLock> take(const std::filesystem::path& program_folder) {
    const auto path = update_lock_path(program_folder);
    platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
      const int error = errno;
      // A folder the account cannot change refuses the lock too: that is the reason to give. In the
      // user's own install it is the lock itself that is wrong, and the user can mend it.
      if (refused_for_rights(error)) {
        if (auto own = replaceable(program_folder); !own) return std::unexpected(own.error());
      }
      return fail(fmt::format("The update could not start: its lock file {} could not be opened: {}.",
                              path.string(), platform::system_error_text(error)));
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return fail("An update is already being installed.");
    remove_leftovers(program_folder);
    UpdateLock lock;
    lock.fd_ = std::move(fd);
    return lock;
  }

 private:
  platform::UniqueFd fd_;
};

// "16 KB", "512 bytes".
std::string byte_count(uint64_t bytes) {
  return bytes >= 1024 ? fmt::format("{} KB", bytes / 1024) : fmt::format("{} bytes", bytes);
}

Result<minisign::Signature> signature_of(const Offer& offer) {
  auto text = decode_base64_strict(offer.signature);
  if (!text) return fail("The update's signature is not a minisign signature.");
  auto signature = minisign::read_signature(*text);
  // The legacy form signs the package itself, so it could only be checked with the whole package
  // in memory; releases are always signed in the prehashed form, checked as the bytes stream past.
  if (signature && signature->form != minisign::Form::prehashed)
    return fail("The update's signature is in minisign's legacy form, which this program does not accept.");
  return signature;
}

// The manifest is not signed, but the trusted comment is: a release is signed as "vantrel {version}
// {target}", which binds the package to its version, so a genuine older package offered under a
// newer number is refused.
Result<void> signed_as_offered(const minisign::Signature& signature, const Offer& offer, const Settings& settings) {
  const std::string expected = fmt::format("vantrel {} {}", offer.version, kTarget);
  const auto offered = read_semantic_version(offer.version);
  const auto running = read_semantic_version(settings.current_version);
  if (signature.trusted_comment == expected && offered && running && compare_versions(*offered, *running) > 0)
    return {};
  return fail(fmt::format("The update package is signed as \"{}\", but only a package signed as \"{}\" and newer "
                          "than the running {} is installed.",
                          signature.trusted_comment, expected, settings.current_version));
}

}  // namespace

std::vector<std::string> manifest_endpoints(const context::AppConfig& config) {
  std::vector<std::string> out;
  for (std::string endpoint : config.updater.endpoints) {
    if (const auto at = endpoint.find(kWindowsTarget); at != std::string::npos)
      endpoint.replace(at, kWindowsTarget.size(), kTarget);
    std::optional<std::string> base;
    std::string_view service;
    if (endpoint.starts_with(config.endpoints.app_service)) {
      service = config.endpoints.app_service;
      base = context::app_api_base_url();
      if (!base) continue;
    } else if (endpoint.starts_with(config.endpoints.crm)) {
      service = config.endpoints.crm;
      base = context::crm_url();
    }
    if (base) {
      // The variable's own path is not used: the manifest's path is fixed.
      const auto origin = origin_of(*base);
      endpoint = origin.value_or(*base) + endpoint.substr(service.size());
    }
    out.push_back(std::move(endpoint));
  }
  return out;
}

Settings settings_for(const context::AppConfig& config, std::filesystem::path program_folder) {
  Settings settings;
  settings.endpoints = manifest_endpoints(config);
  settings.pubkey = config.updater.pubkey;
#ifdef VANTREL_TEST_UPDATE_KEY
  if (const char* key = std::getenv("VANTREL_TEST_UPDATE_PUBKEY"); key != nullptr && *key != '\0') settings.pubkey = key;
#endif
  settings.current_version = std::string(config.identity.version);
  settings.program_folder = std::move(program_folder);
  // A platform on this machine serves its packages over plain http, as it serves everything else.
  if (auto base = context::app_api_base_url()) settings.allow_http = net::is_local_platform(*base);
  return settings;
}

Json offer_json(const Offer& offer) {
  Json out = Json::object();
  out["version"] = offer.version;
  out["currentVersion"] = offer.current_version;
  out["notes"] = offer.notes;
  out["date"] = offer.date ? Json(*offer.date) : Json(nullptr);
  return out;
}

Result<std::optional<Offer>> check(net::Transport& transport, const Settings& settings) {
  std::optional<Failure> manifest_failure;
  std::optional<Failure> transport_failure;
  for (const auto& endpoint : settings.endpoints) {
    net::Request request;
    request.url = endpoint;
    request.headers.add("Accept", "application/json");
    std::string body;
    net::StreamHandlers handlers;
    int status = 0;
    handlers.on_head = [&](const net::ResponseHead& head) {
      status = head.status;
      return true;
    };
    handlers.on_chunk = [&](std::string_view bytes) {
      body += bytes;
      return true;
    };
    handlers.max_body_bytes = settings.max_manifest_bytes;
    auto answer = transport.send_streaming(request, handlers);
    if (!answer) {
      transport_failure = answer.error().kind == net::TransportErrorKind::too_large
                              ? Failure{"The update manifest is larger than this program accepts."}
                              : Failure{fmt::format("The update server could not be reached: {}.", reason_of(answer.error()))};
      continue;
    }
    if (!net::is_success(status)) {
      if (status != 404) transport_failure = Failure{fmt::format("The update server answered HTTP {}.", status)};
      continue;
    }
    auto offer = read_manifest(body, settings);
    if (offer) return offer;
    if (!manifest_failure) manifest_failure = offer.error();
  }
  if (manifest_failure) return std::unexpected(*manifest_failure);
  if (transport_failure) return std::unexpected(*transport_failure);
  return fail("No update information was found.");
}

DownloadedPackage& DownloadedPackage::operator=(DownloadedPackage&& other) noexcept {
  if (this != &other) {
    // Removed before its lock goes, so no sweep ever finds it unlocked.
    if (!path_.empty()) (void)platform::remove_file(path_);
    path_ = std::exchange(other.path_, {});
    file_ = std::move(other.file_);
  }
  return *this;
}

DownloadedPackage::~DownloadedPackage() {
  if (!path_.empty()) (void)platform::remove_file(path_);
}

Result<DownloadedPackage> download(net::Transport& transport, const Settings& settings, const Offer& offer,
                                   const ProgressCall& progress, const CancelledCall& cancelled) {
  auto key = minisign::read_public_key_base64(settings.pubkey);
  if (!key) return std::unexpected(key.error());
  auto signature = signature_of(offer);
  if (!signature) return std::unexpected(signature.error());
  if (auto folder = replaceable(settings.program_folder); !folder) return std::unexpected(folder.error());

  std::string pattern = fresh_pattern(settings.program_folder, "download");
  platform::UniqueFd file(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!file) {
    if (refused_for_rights(errno)) return std::unexpected(no_system_install(settings.program_folder));
    return fail(fmt::format("The update could not be saved: {}.", platform::system_error_text(errno)));
  }
  DownloadedPackage package{std::filesystem::path(pattern), std::move(file)};
  // Taken under the update lock, before any sweep can look at the file. The descriptor is not
  // inherited, so the lock ends with this process (or its restart) and the package becomes a leftover.
  if (::flock(package.fd(), LOCK_EX | LOCK_NB) != 0)
    return fail(fmt::format("The update could not be saved: {}.", platform::system_error_text(errno)));

  Progress seen;
  uint64_t reported = 0;
  int status = 0;
  std::optional<Failure> stopped;
  minisign::Hasher hasher;
  net::StreamHandlers handlers;
  handlers.on_head = [&](const net::ResponseHead& head) {
    status = head.status;
    if (!net::is_success(status)) return false;
    seen.total = net::decoded_length(head.headers);
    if (seen.total && *seen.total > settings.max_package_bytes) {
      stopped = Failure{"The update package is larger than this program accepts."};
      return false;
    }
    if (progress) progress(seen);
    return true;
  };
  handlers.on_chunk = [&](std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t wrote = ::write(package.fd(), bytes.data(), bytes.size());
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) {
        stopped = errno == ENOSPC || errno == EDQUOT
                      ? Failure{"There is not enough free disk space to download the update."}
                      : Failure{fmt::format("The update could not be saved: {}.", platform::system_error_text(errno))};
        return false;
      }
      hasher.update(bytes.substr(0, static_cast<size_t>(wrote)));
      seen.downloaded += static_cast<uint64_t>(wrote);
      bytes.remove_prefix(static_cast<size_t>(wrote));
    }
    if (progress && seen.downloaded - reported >= kProgressStep) {
      reported = seen.downloaded;
      progress(seen);
    }
    return true;
  };
  handlers.max_body_bytes = settings.max_package_bytes;
  const auto started = std::chrono::steady_clock::now();
  handlers.cancelled = [&] {
    if (cancelled && cancelled()) {
      stopped = Failure{"The update download was cancelled."};
      return true;
    }
    const auto late =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started - settings.download_grace);
    if (late.count() > 0 && double(seen.downloaded) < late.count() * double(settings.min_download_rate)) {
      stopped = Failure{fmt::format("The update download was stopped: it came in slower than {} a second.",
                                    byte_count(settings.min_download_rate))};
      return true;
    }
    return false;
  };
  net::Request request;
  request.url = offer.url;
  // A large package on a slow line takes long: the average rate bounds it, and the quiet limit ends a
  // dead download sooner.
  request.timeout = std::chrono::milliseconds(0);
  request.read_timeout = std::chrono::seconds(60);
  request.connect_timeout = std::chrono::seconds(30);
  auto answer = transport.send_streaming(request, handlers);
  if (stopped) return std::unexpected(*stopped);
  if (!answer) {
    if (answer.error().kind == net::TransportErrorKind::too_large)
      return fail("The update package is larger than this program accepts.");
    if (answer.error().kind == net::TransportErrorKind::aborted && !net::is_success(status))
      return fail(fmt::format("The update package could not be downloaded: HTTP {}.", status));
    return fail(fmt::format("The update download broke off: {}.", reason_of(answer.error())));
  }
  if (!net::is_success(status))
    return fail(fmt::format("The update package could not be downloaded: HTTP {}.", status));
  if (seen.total && seen.downloaded != *seen.total) return fail("The update download broke off before its end.");
  if (progress && reported != seen.downloaded) progress(seen);
  if (::fsync(package.fd()) != 0)
    return fail(fmt::format("The update could not be saved: {}.", platform::system_error_text(errno)));

  if (auto verified = minisign::verify_digest(*key, *signature, hasher.finish()); !verified)
    return std::unexpected(verified.error());
  if (auto offered = signed_as_offered(*signature, offer, settings); !offered) return std::unexpected(offered.error());
  return package;
}

Result<void> install(const Settings& settings, const DownloadedPackage& package) {
  const auto& folder = settings.program_folder;
  const auto mode = replaceable(folder);
  if (!mode) return std::unexpected(mode.error());

  std::string pattern = fresh_pattern(folder, "new");
  if (::mkdtemp(pattern.data()) == nullptr) {
    if (refused_for_rights(errno)) return std::unexpected(no_system_install(folder));
    return fail(fmt::format("The update could not be unpacked: {}.", platform::system_error_text(errno)));
  }
  const std::filesystem::path fresh(pattern);
  auto swapped = [&]() -> Result<void> {
    if (auto unpacked = platform::unpack_package(package.path(), fresh, settings.unpack_limits, settings.write_call);
        !unpacked)
      return unpacked;
    struct stat program {};
    if (::lstat((fresh / "vantrel").c_str(), &program) != 0 || !S_ISREG(program.st_mode) ||
        (program.st_mode & S_IXUSR) == 0)
      return fail("The update package holds no vantrel program.");
    // A release any program of which does not start (one the system will not start, a library it
    // needs missing, a wrapper without its program, the phone engine without its SIP core or its CA
    // file) would leave an install that no longer starts until another release comes, and windows
    // that cannot restart into it: each program is started once for its start check, and the
    // release refused while the old folder is still in place.
    const auto& engine = context::built_in_config().sip_engine;
    const std::pair<std::string_view, std::vector<std::string>> programs[] = {
        {"vantrel", {}},
        {"vantrel-invoke", {}},
        {engine.executable, {(fresh / engine.certificate).string()}}};
    for (const auto& [name, arguments] : programs) {
      if (auto startable =
              platform::check_program_starts(fresh / name, arguments, platform::kStartCheckBound);
          !startable)
        return fail(
            fmt::format("The update package's {} cannot be started: {}.", name, startable.error().message));
    }
    // The new folder takes the old one's rights (mkdtemp made it owner-only).
    if (::chmod(fresh.c_str(), *mode & 07777) != 0)
      return fail(fmt::format("The update could not be unpacked: {}.", platform::system_error_text(errno)));
    return platform::exchange_folders(fresh, folder);
  }();
  // After the exchange `fresh` names the old program; before it, the half-unpacked new one. Either
  // way it goes. A program still running from the old folder keeps its open files.
  (void)platform::remove_folder(fresh);
  return swapped;
}

std::vector<std::string> remove_update_leftovers(const std::filesystem::path& program_folder) {
  // The lock file is made only when there is something to remove.
  const auto found = leftovers_of(program_folder);
  if (found.empty() || !UpdateLock::take(program_folder)) return {};
  const auto left = leftovers_of(program_folder);
  std::vector<std::string> removed;
  for (const auto& leftover : found)
    if (std::ranges::find(left, leftover) == left.end()) removed.push_back(leftover.filename().string());
  std::ranges::sort(removed);
  return removed;
}

std::filesystem::path update_lock_path(const std::filesystem::path& program_folder) {
  return program_folder.parent_path() / kLockName;
}

Result<Json> Updater::check(std::string_view page) {
  auto offer = updater::check(transport_, settings_);
  if (!offer) return std::unexpected(offer.error());
  std::lock_guard lock(mutex_);
  if (!*offer) {
    if (auto found = pages_.find(page); found != pages_.end()) retire(std::exchange(found->second.offer, 0));
    return Json(nullptr);
  }
  Json answer = offer_json(**offer);
  answer["rid"] = open_offer(page, std::move(**offer));
  return answer;
}

Result<void> Updater::close(std::string_view page, uint64_t rid) {
  std::lock_guard lock(mutex_);
  const auto found = open_.find(rid);
  if (found == open_.end() || found->second.page != page)
    return fail(fmt::format("There is no open update {}.", rid));
  found->second.cancelled->store(true);
  open_.erase(found);
  if (const auto update = pages_.find(page); update != pages_.end()) {
    if (update->second.offer == rid) update->second.offer = 0;
    if (update->second.package_offer == rid) {
      update->second.package = {};
      update->second.package_offer = 0;
    }
  }
  return {};
}

void Updater::forget(std::string_view page) {
  std::lock_guard lock(mutex_);
  std::erase_if(open_, [&](const auto& entry) {
    if (entry.second.page != page) return false;
    entry.second.cancelled->store(true);
    return true;
  });
  if (auto found = pages_.find(page); found != pages_.end()) pages_.erase(found);
}

Result<void> Updater::download(std::string_view page, const ProgressCall& progress) {
  auto lock = UpdateLock::take(settings_.program_folder);
  if (!lock) return std::unexpected(lock.error());
  auto kept = download_locked(page, progress, Then::keep);
  if (!kept) return std::unexpected(kept.error());
  return {};
}

Result<void> Updater::install(std::string_view page) {
  auto lock = UpdateLock::take(settings_.program_folder);
  if (!lock) return std::unexpected(lock.error());
  DownloadedPackage package;
  {
    std::lock_guard guard(mutex_);
    if (auto found = pages_.find(page); found != pages_.end()) {
      package = std::move(found->second.package);
      retire(std::exchange(found->second.package_offer, 0));
    }
  }
  if (!package) return fail("No update has been downloaded: download it first.");
  return updater::install(settings_, package);
}

Result<void> Updater::download_and_install(std::string_view page, const ProgressCall& progress) {
  auto lock = UpdateLock::take(settings_.program_folder);
  if (!lock) return std::unexpected(lock.error());
  auto package = download_locked(page, progress, Then::install);
  if (!package) return std::unexpected(package.error());
  if (auto installed = updater::install(settings_, *package); !installed) return installed;
  // Gone before the restart: one in place replaces this process, and nothing would remove it after.
  *package = {};
  if (!settings_.restart) return {};
  if (auto restarted = settings_.restart(); !restarted)
    return fail(fmt::format("The update is installed, but Vantrel could not restart into it: {}",
                            restarted.error().message));
  return {};
}

Result<DownloadedPackage> Updater::download_locked(std::string_view page, const ProgressCall& progress,
                                                   Then then) {
  uint64_t rid = 0;
  std::optional<Offer> offer;
  Cancel cancelled;
  const auto take = [&](uint64_t open_rid) {
    auto& open = open_.at(open_rid);
    ++open.downloads;
    rid = open_rid;
    offer = open.offer;
    cancelled = open.cancelled;
  };
  {
    std::lock_guard lock(mutex_);
    if (const auto update = pages_.find(page); update != pages_.end() && update->second.offer != 0)
      take(update->second.offer);
  }
  if (!offer) {
    // A run that did not check first (the command runner answers one command per process) checks now.
    auto checked = updater::check(transport_, settings_);
    if (!checked) return std::unexpected(checked.error());
    if (!*checked)
      return fail(fmt::format("No version newer than {} is on offer.", settings_.current_version));
    std::lock_guard lock(mutex_);
    take(open_offer(page, std::move(**checked)));
  }

  auto package =
      updater::download(transport_, settings_, *offer, progress, [cancelled] { return cancelled->load(); });
  // What ends the download is settled in one step with a close of its offer: the package is kept
  // only while the offer is open, and a close that comes after finds and drops it.
  std::lock_guard lock(mutex_);
  if (const auto open = open_.find(rid); open != open_.end()) --open->second.downloads;
  // Closed as its last byte came in: the package goes with the offer.
  if (package && cancelled->load()) package = fail("The update download was cancelled.");
  if (package && then == Then::keep) {
    auto& update = pages_[std::string(page)];
    const uint64_t earlier = std::exchange(update.package_offer, rid);
    update.package = std::move(*package);
    retire(earlier);
  }
  retire(rid);
  return package;
}

uint64_t Updater::open_offer(std::string_view page, Offer offer) {
  const uint64_t rid = ++last_rid_;
  open_.emplace(rid, OpenOffer{std::string(page), std::move(offer)});
  retire(std::exchange(pages_[std::string(page)].offer, rid));
  return rid;
}

void Updater::retire(uint64_t rid) {
  const auto open = open_.find(rid);
  if (open == open_.end() || open->second.downloads > 0) return;
  const auto update = pages_.find(open->second.page);
  if (update != pages_.end() && (update->second.offer == rid || update->second.package_offer == rid)) return;
  open_.erase(open);
}

}  // namespace vantrel::shell::updater
