/*
 * Unpacks a gzip-compressed tar into a folder, and does the disk work around a folder swap: the
 * exchange, the ownership check and the removal. unpack_package reads the package block by block,
 * inflates each block and feeds the output to the tar reader, which hands the entries to
 * FolderSink. The first failure, be it from the disk, zlib, the reader or a limit, ends the
 * unpacking and comes back as a sentence. The sink's counts run over the whole package, so each
 * call makes its own sink.
 */
#include "platform/program_package.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fmt/format.h>

#include "core/tar.hpp"
#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace vantrel::platform {

namespace {

// A used-up quota (EDQUOT) gets the same sentence as a full disk.
Failure disk_failure(int error_number) {
  if (error_number == ENOSPC || error_number == EDQUOT)
    return Failure{"There is not enough free disk space to unpack the update."};
  return Failure{fmt::format("The update could not be unpacked: {}.", system_error_text(error_number))};
}

// Writes each entry under the unpacking folder. Every step goes from the folder's descriptor one
// name at a time and never follows a link, so even a link the package made earlier cannot carry
// a later entry elsewhere.
class FolderSink final : public tar::Sink {
 public:
  // `root` is borrowed: the caller keeps it open for as long as the sink is used, and closes it.
  FolderSink(int root, const UnpackLimits& limits, WriteCall write_call)
      : root_(root), limits_(limits), write_(std::move(write_call)) {}

  Result<void> begin(const tar::Entry& entry) override {
    // Folders and links count too, not just files.
    if (++entries_ > limits_.max_entries) return fail("The update package holds too many files.");
    if (entry.path.size() > limits_.max_path_bytes)
      return fail(fmt::format("The update package holds a path longer than {} bytes.", limits_.max_path_bytes));
    // A path has one part more than it has slashes: with a limit of 32, 31 slashes pass and 32 are
    // refused.
    if (std::count(entry.path.begin(), entry.path.end(), '/') >= limits_.max_path_parts)
      return fail(fmt::format("The update package holds a path more than {} levels deep.", limits_.max_path_parts));
    // "a/b/c" becomes the folder "a/b" and the name "c"; a path without a slash has an empty
    // folder and goes straight into the root.
    const auto slash = entry.path.rfind('/');
    const std::string name = slash == std::string::npos ? entry.path : entry.path.substr(slash + 1);
    auto parent = open_parent(slash == std::string::npos ? std::string() : entry.path.substr(0, slash));
    if (!parent) return std::unexpected(parent.error());
    const int at = parent->get() >= 0 ? parent->get() : root_;
    switch (entry.kind) {
      // A folder already there, made by open_parent or by an earlier entry, is accepted and keeps
      // its mode. A file or a link under that name is a failure.
      case tar::Kind::folder:
        // Owner rights stay on until the end so later entries can be written into it.
        if (::mkdirat(at, name.c_str(), entry.mode | 0700) != 0 && !(errno == EEXIST && is_folder(at, name)))
          return std::unexpected(disk_failure(errno));
        return {};
      // The target is stored as text and need not exist yet. symlinkat replaces nothing, so a name
      // already taken is a failure.
      case tar::Kind::symlink:
        if (::symlinkat(entry.link_target.c_str(), at, name.c_str()) != 0)
          return std::unexpected(disk_failure(errno));
        return {};
      case tar::Kind::file: {
        // Compared by subtraction, as bytes_ + entry.size could overflow. With a limit of 100 and
        // 70 counted, a file of 30 passes and one of 31 is refused, before it is created.
        if (entry.size > limits_.max_bytes - std::min(bytes_, limits_.max_bytes))
          return fail("The update package unpacks to more than this program accepts.");
        bytes_ += entry.size;
        // O_EXCL makes a name that exists fail, even as a link, instead of overwriting what is
        // there.
        file_.reset(::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, entry.mode));
        if (!file_) {
          if (errno == EEXIST) return fail(fmt::format("The update package holds {} twice.", entry.path));
          return std::unexpected(disk_failure(errno));
        }
        return {};
      }
    }
    return {};
  }

  Result<void> content(std::string_view bytes) override {
    // A write may take only part of the bytes; the loop goes on with the rest. After EINTR the
    // same bytes are tried again.
    while (!bytes.empty()) {
      const ssize_t wrote = write_ ? write_(file_.get(), bytes.data(), bytes.size())
                                   : ::write(file_.get(), bytes.data(), bytes.size());
      if (wrote < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(disk_failure(errno));
      }
      bytes.remove_prefix(static_cast<size_t>(wrote));
    }
    return {};
  }

  Result<void> end() override {
    if (!file_) return {};
    // Written to disk before the folder is swapped in: a crash right after the swap must not leave
    // a program of empty files.
    const int fd = file_.release();
    // The error of fsync is kept before close can overwrite errno. The descriptor is closed either
    // way, and when both calls fail the one from fsync is told.
    const bool synced = ::fsync(fd) == 0;
    const int error_number = errno;
    if (::close(fd) != 0 || !synced) return std::unexpected(disk_failure(synced ? errno : error_number));
    return {};
  }

 private:
  static bool is_folder(int at, const std::string& name) {
    struct stat st {};
    return ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
  }

  // The entry's folder, made where the package did not list it first; -1 stands for the root.
  Result<UniqueFd> open_parent(const std::string& path) {
    // For "lib/x" this makes and opens "lib" in the root, then "x" in "lib". Moving `next` into
    // `current` closes the level above, so few descriptors are open however deep the path.
    UniqueFd current;
    size_t start = 0;
    while (start < path.size()) {
      const auto end = std::min(path.find('/', start), path.size());
      const std::string part = path.substr(start, end - start);
      const int at = current ? current.get() : root_;
      // EEXIST does not say what is there; the open below finds out, since it accepts only a real
      // folder.
      if (::mkdirat(at, part.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(disk_failure(errno));
      UniqueFd next(::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next) {
        if (errno == ENOTDIR || errno == ELOOP)
          return fail(fmt::format("The update package places {} inside something that is not a folder.", path));
        return std::unexpected(disk_failure(errno));
      }
      current = std::move(next);
      start = end + 1;
    }
    return current;
  }

  int root_;
  UnpackLimits limits_;
  WriteCall write_;
  UniqueFd file_;
  uint64_t entries_ = 0;
  uint64_t bytes_ = 0;
};

// Frees zlib's state on every way out of unpack_package, but only if it was set up.
struct Inflater {
  z_stream stream{};
  bool ready = false;
  // 15 is the largest window; the 16 added makes zlib accept a gzip wrapper only.
  Inflater() { ready = inflateInit2(&stream, 15 + 16) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
};

}  // namespace

Result<void> unpack_package(const std::filesystem::path& package, const std::filesystem::path& folder,
                            const UnpackLimits& limits, WriteCall write_call) {
  UniqueFd input(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input) return fail(fmt::format("The update package could not be read: {}.", system_error_text(errno)));
  UniqueFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return std::unexpected(disk_failure(errno));

  // Declared before the reader, which works on it, so that it is also destroyed after it.
  FolderSink sink(root.get(), limits, std::move(write_call));
  tar::Reader reader(sink);
  Inflater inflater;
  if (!inflater.ready) return fail(std::string(tar::kNotAnArchive));
  std::array<char, 64 * 1024> in{};
  std::array<char, 256 * 1024> out{};
  bool stream_end = false;
  while (true) {
    const ssize_t got = ::read(input.get(), in.data(), in.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("The update package could not be read: {}.", system_error_text(errno)));
    }
    if (got == 0) break;
    if (stream_end) return fail(std::string(tar::kNotAnArchive));  // bytes after the compressed stream
    inflater.stream.next_in = reinterpret_cast<Bytef*>(in.data());
    inflater.stream.avail_in = static_cast<uInt>(got);
    // One block of input can inflate to more than `out` holds, so it is drained in rounds, each
    // starting with the whole buffer free.
    while (inflater.stream.avail_in > 0 && !stream_end) {
      inflater.stream.next_out = reinterpret_cast<Bytef*>(out.data());
      inflater.stream.avail_out = static_cast<uInt>(out.size());
      const int status = inflate(&inflater.stream, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return fail(std::string(tar::kNotAnArchive));
      const size_t produced = out.size() - inflater.stream.avail_out;
      // Fed before the end of the stream is acted on, because the call that returns Z_STREAM_END
      // may also have produced the last bytes.
      if (auto fed = reader.feed(std::string_view(out.data(), produced)); !fed) return fed;
      stream_end = status == Z_STREAM_END;
      // No progress with input left and the whole output free: the stream is broken.
      if (status == Z_BUF_ERROR && produced == 0) return fail(std::string(tar::kNotAnArchive));
    }
    // Catches bytes that follow the stream within the same block; the check after the read catches
    // those that come in a later one.
    if (stream_end && inflater.stream.avail_in > 0) return fail(std::string(tar::kNotAnArchive));
  }
  // The input ran out before the gzip stream ended. An empty package ends here too.
  if (!stream_end) return fail("The update package ends before its last file is complete.");
  return reader.finish();
}

// Both paths must exist and lie on one file system, else the call fails and neither name changes.
Result<void> exchange_folders(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
    return fail(fmt::format("The new program folder could not be swapped in: {}.", system_error_text(errno)));
  return {};
}

// The folder is checked on its own first, because the iterator yields only what is inside it.
bool owned_wholly_by(const std::filesystem::path& folder, uid_t owner) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || st.st_uid != owner) return false;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (::lstat(it->path().c_str(), &st) != 0 || st.st_uid != owner) return false;
  }
  // A failed step also ends the loop, so only `error` tells a finished walk from one cut short.
  return !error;
}

Result<void> remove_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  if (error) return fail(fmt::format("{} could not be removed: {}.", folder.string(), error.message()));
  return {};
}

}  // namespace vantrel::platform
