#pragma once

#include <expected>
#include <string>
#include <utility>

namespace vantrel {

// What the user reads when something fails: one sentence, exactly as worded for the command.
struct Failure {
  std::string message;
};

template <class T>
using Result = std::expected<T, Failure>;

inline std::unexpected<Failure> fail(std::string message) {
  return std::unexpected<Failure>(Failure{std::move(message)});
}

}  // namespace vantrel
