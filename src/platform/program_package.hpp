#pragma once

// The program folder on disk as an update replaces it: a gzip-compressed tar package unpacked into
// a fresh folder, and two folders exchanged in one step, so whoever looks at the program folder's
// path sees either the whole old program or the whole new one.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/result.hpp"

namespace vantrel::platform {

struct UnpackLimits {
  uint64_t max_bytes = uint64_t{4} << 30;  // all files' contents together
  uint64_t max_entries = 100'000;
  // Every entry's folders are opened one name at a time from the top, so each level of depth costs
  // every entry below it; a program's own paths stay far inside both caps.
  uint32_t max_path_parts = 32;  // folders and the name together
  uint32_t max_path_bytes = 1024;
};

// Where the unpacking writes; tests replace it to run out of disk space part-way.
using WriteCall = std::function<ssize_t(int fd, const void* bytes, size_t size)>;

// Unpacks the package's entries under `folder`, which exists and is empty. Refuses, with a sentence,
// a package that is not gzip-compressed tar, and every entry the tar reader refuses; a full disk
// is a sentence of its own. On failure `folder` may hold part of the package: the caller removes it.
Result<void> unpack_package(const std::filesystem::path& package, const std::filesystem::path& folder,
                            const UnpackLimits& limits = {}, WriteCall write_call = {});

// Exchanges two folders of one parent in one step: afterwards each path names what the other named.
Result<void> exchange_folders(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `owner` owns the folder and everything in it, looked at without following links; false
// when any of it cannot be looked at.
bool owned_wholly_by(const std::filesystem::path& folder, uid_t owner);

// Removes a folder and all it holds; what is gone already counts as removed. Links are removed,
// never followed.
Result<void> remove_folder(const std::filesystem::path& folder);

}  // namespace vantrel::platform
