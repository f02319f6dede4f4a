#pragma once

// A tar archive read as its bytes arrive (the POSIX ustar layout, with the long names GNU tar writes
// for paths over 100 bytes). Each entry's header is checked and its path made safe before the entry
// reaches the caller: a path is relative, without "..", and a link points only downwards from
// where it stands, so an archive can never name a place outside the folder it is unpacked into.
// Device files, pipes and hard links are refused. Nothing here touches a file.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vantrel::tar {

// The sentence for bytes that are no archive, whichever layer finds it.
inline constexpr std::string_view kNotAnArchive = "The update package is not a valid archive.";

enum class Kind { file, folder, symlink };

struct Entry {
  std::string path;  // relative, "/"-separated, no "." or ".." parts, no trailing "/"
  Kind kind = Kind::file;
  uint32_t mode = 0;  // permission bits only
  uint64_t size = 0;  // content bytes of a file
  std::string link_target;  // of a symlink
};

// The path as it may be placed under the unpacking folder, or a refusal naming it.
Result<std::string> safe_path(std::string_view path);
// A symlink's target may not leave the folder: relative and without "..".
Result<void> safe_link_target(std::string_view path, std::string_view target);

class Sink {
 public:
  virtual ~Sink() = default;
  virtual Result<void> begin(const Entry& entry) = 0;
  // A file's content in pieces; the pieces of one entry add up to its size.
  virtual Result<void> content(std::string_view bytes) = 0;
  virtual Result<void> end() = 0;
};

class Reader {
 public:
  explicit Reader(Sink& sink) : sink_(sink) {}

  Result<void> feed(std::string_view bytes);
  // The archive ended here: refused when an entry is cut short or the end marker is missing.
  Result<void> finish();

  uint64_t entries() const { return entries_; }

 private:
  Result<void> header(std::string_view block);

  Sink& sink_;
  std::string block_;           // the header block being gathered
  std::string long_name_;       // from a GNU 'L' entry, for the next entry
  std::string long_link_;       // from a GNU 'K' entry
  std::string* gathering_ = nullptr;  // where the content of an 'L'/'K' entry goes
  uint64_t remaining_ = 0;      // content bytes of the current entry still to come
  uint64_t padding_ = 0;        // zero bytes after it up to the block boundary
  bool in_entry_ = false;
  bool ended_ = false;          // a zero block was seen
  uint64_t entries_ = 0;
};

}  // namespace vantrel::tar
