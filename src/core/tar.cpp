/*
 * Reads a tar archive handed over in pieces of any size and passes its entries to sink_ as they
 * come, without holding file contents. feed() is a state machine: header() sets remaining_,
 * padding_ and gathering_ from a header block, and feed() works those off before it collects the
 * next block. Paths and link targets are checked before the sink hears of an entry. Call finish()
 * after the last feed(), which cannot tell a cut archive from one still arriving.
 */
#include "core/tar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace vantrel::tar {

namespace {

constexpr size_t kBlock = 512;
// GNU long names are read into memory; no real path comes near this.
constexpr uint64_t kLongNameLimit = 4096;

// A path from the archive as a sentence may show it: control characters would break the line.
std::string shown(std::string_view path) {
  std::string out(path.substr(0, 200));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

// A NUL-terminated field, or the whole field when it fills its space.
std::string_view field(std::string_view block, size_t offset, size_t size) {
  std::string_view f = block.substr(offset, size);
  return f.substr(0, f.find('\0'));
}

// An octal number padded with spaces or NULs, or (for sizes over 8 GiB) GNU's base-256 form.
std::optional<uint64_t> number(std::string_view block, size_t offset, size_t size) {
  std::string_view f = block.substr(offset, size);
  // The top bit of the first byte marks the base-256 form; its other seven bits begin the value,
  // most significant byte first.
  if (!f.empty() && (static_cast<unsigned char>(f[0]) & 0x80) != 0) {
    uint64_t value = static_cast<unsigned char>(f[0]) & 0x7f;
    for (size_t i = 1; i < f.size(); ++i) {
      if (value > (UINT64_MAX >> 8)) return std::nullopt;
      value = (value << 8) | static_cast<unsigned char>(f[i]);
    }
    return value;
  }
  size_t i = 0;
  while (i < f.size() && f[i] == ' ') ++i;
  uint64_t value = 0;
  bool digits = false;
  // Octal "0001750" gives 1 * 512 + 7 * 64 + 5 * 8 = 1000.
  for (; i < f.size() && f[i] >= '0' && f[i] <= '7'; ++i) {
    if (value > (UINT64_MAX >> 3)) return std::nullopt;
    value = value * 8 + static_cast<uint64_t>(f[i] - '0');
    digits = true;
  }
  for (; i < f.size(); ++i)
    if (f[i] != ' ' && f[i] != '\0') return std::nullopt;
  // A blank field is no number rather than zero, so a header with a blank size is refused.
  if (!digits) return std::nullopt;
  return value;
}

// Sums the 512 bytes with the checksum's own eight counted as spaces, as the format defines it.
// The block must be a whole one.
bool checksum_matches(std::string_view block) {
  const auto stored = number(block, 148, 8);
  if (!stored) return false;
  uint64_t sum = 0;
  for (size_t i = 0; i < kBlock; ++i)
    sum += (i >= 148 && i < 156) ? uint64_t{' '} : static_cast<unsigned char>(block[i]);
  return sum == *stored;
}

bool all_zero(std::string_view block) {
  return std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; });
}

// The parts of a "/"-separated path, "" and "." parts left out.
std::vector<std::string_view> parts_of(std::string_view path) {
  // ".." parts are kept, for the callers to refuse.
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const auto end = path.find('/');
    const std::string_view part = path.substr(0, end);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return parts;
}

}  // namespace

// Rebuilds the path from its parts, so "./a//b/" comes out as "a/b". A ".." is refused wherever it
// stands, even in "a/../b", which would stay inside.
Result<std::string> safe_path(std::string_view path) {
  if (path.starts_with('/'))
    return fail(fmt::format("The update package holds a file with an absolute path: {}.", shown(path)));
  if (path.find('\0') != std::string_view::npos) return fail(std::string(kNotAnArchive));
  std::string out;
  for (const auto part : parts_of(path)) {
    if (part == "..")
      return fail(fmt::format("The update package holds a path that leaves the program folder: {}.", shown(path)));
    if (!out.empty()) out += '/';
    out += part;
  }
  if (out.empty()) return fail(fmt::format("The update package holds an entry without a name: \"{}\".", shown(path)));
  return out;
}

Result<void> safe_link_target(std::string_view path, std::string_view target) {
  const auto parts = parts_of(target);
  // Only downwards from the link's own folder: every earlier entry obeys the same rule, so no chain
  // of links can lead out either.
  if (target.starts_with('/') || parts.empty() || std::find(parts.begin(), parts.end(), "..") != parts.end())
    return fail(fmt::format("The update package holds a link that points out of the program folder: {} -> {}.",
                            shown(path), shown(target)));
  return {};
}

// The order of the branches is the order of the bytes: a 1000-byte file is 1000 bytes of content,
// 24 of padding, then the next header. A failure leaves the state where it stood, so stop feeding
// after one.
Result<void> Reader::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    if (ended_) {
      // After the end marker only zero padding may follow (tar pads to its record size).
      if (!all_zero(bytes)) return fail(std::string(kNotAnArchive));
      return {};
    }
    if (remaining_ > 0) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, bytes.size()));
      // A long-name record's content is text for the next header, not for the sink.
      if (gathering_ != nullptr) {
        gathering_->append(bytes.substr(0, take));
      } else if (auto sent = sink_.content(bytes.substr(0, take)); !sent) {
        return sent;
      }
      remaining_ -= take;
      bytes.remove_prefix(take);
      continue;
    }
    if (padding_ > 0) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(padding_, bytes.size()));
      padding_ -= take;
      bytes.remove_prefix(take);
      continue;
    }
    // An entry is closed when the first byte after its padding arrives. Empty files take the same
    // way, and so does the last file, which the end marker closes.
    if (in_entry_) {
      in_entry_ = false;
      if (gathering_ != nullptr) {
        gathering_ = nullptr;
      } else if (auto ended = sink_.end(); !ended) {
        return ended;
      }
    }
    // A header may be split between calls: 300 bytes now wait in block_ for the other 212.
    const size_t take = std::min(kBlock - block_.size(), bytes.size());
    block_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (block_.size() == kBlock) {
      auto read = header(block_);
      block_.clear();
      if (!read) return read;
    }
  }
  return {};
}

Result<void> Reader::header(std::string_view block) {
  // One zero block is taken as the end; a long name still waiting for its entry then means a
  // broken archive.
  if (all_zero(block)) {
    if (!long_name_.empty() || !long_link_.empty()) return fail(std::string(kNotAnArchive));
    ended_ = true;
    return {};
  }
  if (!checksum_matches(block)) return fail(std::string(kNotAnArchive));
  const auto size = number(block, 124, 12);
  const auto mode = number(block, 100, 8);
  if (!size || !mode) return fail(std::string(kNotAnArchive));
  const char type = block[156];
  // Set before the type is looked at, as long-name records carry content and padding too.
  remaining_ = *size;
  // The outer remainder turns a full block into none: size 1000 gives 512 - 488 = 24, size 1024
  // gives 512 % 512 = 0.
  padding_ = (kBlock - *size % kBlock) % kBlock;
  in_entry_ = true;

  if (type == 'L' || type == 'K') {
    if (*size > kLongNameLimit) return fail(std::string(kNotAnArchive));
    gathering_ = type == 'L' ? &long_name_ : &long_link_;
    gathering_->clear();
    return {};
  }

  std::string name;
  // A long name overrides the one in the header and is then cleared, so that it names one entry
  // only.
  if (!long_name_.empty()) {
    name = std::string(field(long_name_, 0, long_name_.size()));
    long_name_.clear();
  } else {
    name = std::string(field(block, 0, 100));
    const std::string_view prefix = field(block, 345, 155);
    if (block.substr(257, 5) == "ustar" && !prefix.empty()) name = std::string(prefix) + "/" + name;
  }
  std::string link;
  if (!long_link_.empty()) {
    link = std::string(field(long_link_, 0, long_link_.size()));
    long_link_.clear();
  } else {
    link = std::string(field(block, 157, 100));
  }

  Entry entry;
  // `tar -C folder .` names the folder itself first, as "./": it is the unpacking folder.
  if (type == '5' && !name.starts_with('/') && parts_of(name).empty()) {
    if (*size != 0) return fail(std::string(kNotAnArchive));
    return {};
  }
  auto path = safe_path(name);
  if (!path) return std::unexpected(path.error());
  entry.path = std::move(*path);
  // Only the permission bits pass: 04755 becomes 0755, without set-user-id.
  entry.mode = static_cast<uint32_t>(*mode & 0777);
  switch (type) {
    case '0':
    // NUL is the older mark of a regular file and '7' that of a contiguous one; both are read as
    // plain files.
    case '\0':
    case '7':
      entry.kind = Kind::file;
      entry.size = *size;
      break;
    case '5':
      entry.kind = Kind::folder;
      break;
    case '2':
      if (auto safe = safe_link_target(name, link); !safe) return safe;
      entry.kind = Kind::symlink;
      entry.link_target = std::move(link);
      break;
    case '1':
      return fail(fmt::format("The update package holds a hard link: {}.", shown(name)));
    case '3':
    case '4':
    case '6':
      return fail(fmt::format("The update package holds a device file or a pipe: {}.", shown(name)));
    default:
      return fail(fmt::format("The update package holds an entry of an unknown kind: {}.", shown(name)));
  }
  // Only a file's size counts as content; a size on anything else would shift every later header.
  if (entry.kind != Kind::file && *size != 0) return fail(std::string(kNotAnArchive));
  // Long-name records and the unpacking folder itself have returned before this and are not
  // counted.
  ++entries_;
  return sink_.begin(entry);
}

// The end marker is required: an archive cut exactly between two entries leaves nothing half read
// and would otherwise pass as complete.
Result<void> Reader::finish() {
  if (!ended_ || remaining_ > 0 || padding_ > 0 || !block_.empty())
    return fail("The update package ends before its last file is complete.");
  return {};
}

}  // namespace vantrel::tar
