#pragma once

// Everything a folder holds, read back so a test can say "byte for byte as it was": each entry's
// relative path with its kind, permission bits and content or link target.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace vantrel::testing {

inline std::map<std::string, std::string> snapshot_folder(const std::filesystem::path& folder) {
  std::map<std::string, std::string> entries;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const auto& path = it->path();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    std::string line = std::to_string(st.st_mode);
    if (S_ISLNK(st.st_mode)) {
      line += " -> " + std::filesystem::read_symlink(path).string();
    } else if (S_ISREG(st.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      line += " " + content.str();
    }
    entries[std::filesystem::relative(path, folder).string()] = line;
  }
  return entries;
}

}  // namespace vantrel::testing
