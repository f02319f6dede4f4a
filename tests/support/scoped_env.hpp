#pragma once

#include <stdlib.h>

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::testing {

// Sets (or unsets) one environment variable for the length of a test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(std::string_view name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name_.c_str())) old_ = old;
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace vantrel::testing
