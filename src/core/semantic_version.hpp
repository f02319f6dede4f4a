#pragma once

// Semantic versions as their standard defines them ("1.4.0", "2.0.0-rc.1+build.5"), with their order:
// numbers compared as numbers, a pre-release before its release, build metadata ignored.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

struct SemanticVersionText {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre_release;  // the dot-separated identifiers after "-"
};

// None for anything but a whole semantic version (no "v" before it, no leading zeros, no blanks).
std::optional<SemanticVersionText> read_semantic_version(std::string_view text);

std::strong_ordering compare_versions(const SemanticVersionText& a, const SemanticVersionText& b);

}  // namespace vantrel
