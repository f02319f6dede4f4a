#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string_view>
#include <system_error>

#include "platform/unique_fd.hpp"

namespace vantrel::platform {
namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kTemporaryTail = 16;

// A name no other writer picks: hidden, beside the target, with a random tail. The target's name
// is shortened so that the whole name stays within the file-name limit.
std::string temporary_name(const std::string& target_name) {
  thread_local std::mt19937_64 random;
  thread_local pid_t seeded_for = 0;
  // A forked child inherits its parent's generator: without a new seed it would draw the same names,
  // and a name left behind by a killed writer would then be taken again and again.
  if (const pid_t pid = ::getpid(); pid != seeded_for) {
    std::random_device device;
    random.seed((static_cast<std::uint64_t>(device()) << 32) ^ device());
    seeded_for = pid;
  }
  char tail[kTemporaryTail + 1];
  std::snprintf(tail, sizeof tail, "%016llx", static_cast<unsigned long long>(random()));
  return "." + target_name.substr(0, 160) + std::string(kTemporaryMark) + tail;
}

// Whether a file name is one temporary_name makes.
bool is_temporary_name(std::string_view name) {
  if (name.size() < 2 + kTemporaryMark.size() + kTemporaryTail || name[0] != '.') return false;
  const std::string_view tail = name.substr(name.size() - kTemporaryTail);
  const std::string_view mark = name.substr(name.size() - kTemporaryTail - kTemporaryMark.size(), kTemporaryMark.size());
  return mark == kTemporaryMark && std::all_of(tail.begin(), tail.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

std::string system_error_text(int error_number) {
  return std::system_category().message(error_number);
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return fail(system_error_text(EISDIR));
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";

  std::filesystem::path temporary;
  UniqueFd file;
  for (int attempt = 0;; ++attempt) {
    temporary = folder / temporary_name(name);
    file.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (file) break;
    if (errno != EEXIST || attempt == 8) return fail(system_error_text(errno));
  }

  auto discard = [&](int error_number) {
    ::unlink(temporary.c_str());
    return fail(system_error_text(error_number));
  };
  if (auto written = write_all(file.get(), bytes); !written) {
    ::unlink(temporary.c_str());
    return written;
  }
  // The data must be on disk before the rename makes it the file's content; otherwise a power
  // loss right after the rename can leave an empty file under the old name.
  if (::fsync(file.get()) != 0) return discard(errno);
  if (::close(file.release()) != 0) return discard(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return discard(errno);

  // Flush the folder so the rename itself survives a power loss. The new content is already in
  // place, so a failure here is not reported as a failed write.
  if (UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::fsync(dir.get());
  return {};
}

Result<std::optional<std::string>> read_file(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(system_error_text(errno));
  }
  std::string content;
  struct stat info {};
  if (::fstat(file.get(), &info) == 0 && info.st_size > 0) content.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    content.append(buffer, static_cast<size_t>(got));
  }
  return std::optional<std::string>(std::move(content));
}

Result<void> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(system_error_text(errno));
  return {};
}

Result<void> create_private_folder(const std::filesystem::path& path) {
  std::filesystem::path partial;
  for (const auto& part : path) {
    partial /= part;
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    if (::mkdir(partial.c_str(), kOwnerOnlyFolder) == 0) continue;
    if (errno != EEXIST) return fail(system_error_text(errno));
    struct stat info {};
    if (::stat(partial.c_str(), &info) != 0) return fail(system_error_text(errno));
    if (!S_ISDIR(info.st_mode)) return fail(system_error_text(ENOTDIR));
  }
  return {};
}

Result<void> narrow_to_owner(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return fail(system_error_text(errno));
  }
  if ((info.st_mode & 077) == 0) return {};
  if (::chmod(folder.c_str(), info.st_mode & 07700) != 0) return fail(system_error_text(errno));
  return {};
}

int remove_stale_temporary_files(const std::filesystem::path& folder, std::chrono::seconds age) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return 0;
  const auto now = std::chrono::system_clock::now();
  int removed = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path& path = it->path();
    if (!is_temporary_name(path.filename().string())) continue;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    if (now - modified < age) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace vantrel::platform
