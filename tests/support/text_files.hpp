#pragma once

// A file's text read whole, and a wait for a text to appear in a file another process writes (a log).

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/wait.hpp"

namespace vantrel::testing {

// The file's bytes; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return {};
  std::string out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
  std::fclose(f);
  return out;
}

// Waits until the file holds `text` at or after position `from`; its position, or npos after a bound
// that a start on a busy machine comes nowhere near.
inline size_t wait_for_text(const std::filesystem::path& path, const std::string& text, size_t from = 0) {
  size_t at = std::string::npos;
  wait_until([&] { return (at = read_text(path).find(text, from)) != std::string::npos; });
  return at;
}

}  // namespace vantrel::testing
