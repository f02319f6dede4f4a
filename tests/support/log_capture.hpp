#pragma once

// Collects the log lines written while it lives, without their timestamps: "WARN api GET /v1/me -> 500".
// They are kept in memory, so they are collected even where no file can be written (a full disk).

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/log.hpp"

namespace vantrel::testing {

class LogCapture {
 public:
  LogCapture() : file_(::open_memstream(&buffer_, &size_)) { log::testing::set_echo(file_); }
  ~LogCapture() {
    log::testing::set_echo(stderr);
    if (file_) std::fclose(file_);
    std::free(buffer_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    if (!file_) return out;
    std::string text;
    ::flockfile(file_);
    if (std::fflush(file_) == 0) text.assign(buffer_, size_);
    ::funlockfile(file_);
    std::string line;
    for (const char c : text) {
      if (c != '\n') {
        line.push_back(c);
        continue;
      }
      const auto space = line.find(' ');
      out.push_back(space == std::string::npos ? line : line.substr(space + 1));
      line.clear();
    }
    return out;
  }

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

}  // namespace vantrel::testing
