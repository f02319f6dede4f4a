#pragma once

// Everything a folder holds, read back so a test can say "byte for byte as it was": each entry's
// relative path with its kind, permission bits and content or link target.

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>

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
      // Read once into its place in the line: a folder of built programs holds tens of MB, and a
      // stream copied into a string and that into the line moved each byte some five times over.
      line += ' ';
      const std::size_t head = line.size();
      line.resize(head + static_cast<std::size_t>(st.st_size));
      std::ifstream in(path, std::ios::binary);
      in.read(line.data() + head, st.st_size);
      line.resize(head + static_cast<std::size_t>(in.gcount()));
      line.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());  // grown meanwhile
    }
    entries[std::filesystem::relative(path, folder).string()] = std::move(line);
  }
  return entries;
}

}  // namespace vantrel::testing
