#pragma once

// Collects the log lines written while it lives, without their timestamps: "WARN api GET /v1/me -> 500".

#include <cstdio>
#include <string>
#include <vector>

#include "shell/log.hpp"

namespace vantrel::testing {

class LogCapture {
 public:
  LogCapture() : file_(std::tmpfile()) { log::testing::set_echo(file_); }
  ~LogCapture() {
    log::testing::set_echo(stderr);
    if (file_) std::fclose(file_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    if (!file_) return out;
    std::fflush(file_);
    std::rewind(file_);
    std::string line;
    for (int c; (c = std::fgetc(file_)) != EOF;) {
      if (c != '\n') {
        line.push_back(static_cast<char>(c));
        continue;
      }
      const auto space = line.find(' ');
      out.push_back(space == std::string::npos ? line : line.substr(space + 1));
      line.clear();
    }
    std::fseek(file_, 0, SEEK_END);
    return out;
  }

 private:
  std::FILE* file_;
};

}  // namespace vantrel::testing
