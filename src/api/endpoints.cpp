/*
 * Reads the program's service addresses from environment variables, with a built-in fallback for
 * each. A variable whose bytes are not well-formed UTF-8 counts as unset, and trailing slashes are
 * dropped so that a path can be joined with one slash. The app API address follows its own rule:
 * it is also trimmed of Unicode white space, and a blank one yields none instead of the default.
 */
#include "api/endpoints.hpp"

#include <cstdlib>
#include <vector>

namespace vantrel::api {
namespace {

// `length` counts the bytes read from the text, so callers step by it to reach the next code
// point.
struct CodePoint {
  char32_t value;
  std::size_t length;
};

// The code point starting at `at`, or none when the bytes there are not well-formed UTF-8 (overlong
// forms, surrogates and values past U+10FFFF included).
std::optional<CodePoint> decode_at(std::string_view text, std::size_t at) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  if (b0 < 0x80) return CodePoint{b0, 1};
  std::size_t length;
  char32_t value;
  char32_t minimum;
  // C0 and C1 could start only overlong forms, so two-byte leads begin at C2. For C3 A9 the lead
  // leaves 3, and the next byte makes it (3 << 6) | 0x29 = 0xE9.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, value = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, value = b0 & 0x0F, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, value = b0 & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(text[at + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (b & 0x3F);
  }
  // `minimum` catches the overlong forms the lead byte lets through: E0 80 80 decodes to 0, below
  // 0x800.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return CodePoint{value, length};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto cp = decode_at(text, i);
    if (!cp) return false;
    i += cp->length;
  }
  return true;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Only called on valid UTF-8.
std::string_view trim_white_space(std::string_view text) {
  std::vector<CodePoint> points;
  for (std::size_t i = 0; i < text.size();) {
    points.push_back(*decode_at(text, i));
    i += points.back().length;
  }
  std::size_t begin = 0, end = text.size();
  for (const CodePoint& cp : points) {
    if (!is_white_space(cp.value)) break;
    begin += cp.length;
  }
  // The forward pass has already walked an all-blank text to its end, so `end > begin` stops this
  // one at once: three spaces leave begin = end = 3 and an empty result.
  for (auto it = points.rbegin(); it != points.rend() && end > begin; ++it) {
    if (!is_white_space(it->value)) break;
    end -= it->length;
  }
  return text.substr(begin, end - begin);
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// The variable's value when it is set and valid UTF-8.
std::optional<std::string_view> unicode_variable(std::string_view name) {
  // getenv needs a terminated name, hence the copy. The view returned points into the
  // environment's own storage; callers copy what they keep before they return.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  std::string_view text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

std::string env_url_or_default(std::string_view name, std::string_view fallback) {
  auto value = unicode_variable(name);
  // Set but empty counts as unset here.
  std::string_view taken = value && !value->empty() ? *value : fallback;
  return std::string(without_trailing_slashes(taken));
}

std::string crm_url() {
  return env_url_or_default(kCrmUrlVariable, kDefaultCrmUrl);
}
std::string webapp_url() {
  return env_url_or_default(kWebAppUrlVariable, kDefaultWebAppUrl);
}
std::string portal_url() {
  return env_url_or_default(kPortalUrlVariable, kDefaultPortalUrl);
}

std::optional<std::string> app_api_base_url() {
  // Unlike env_url_or_default, a variable set to nothing or to blanks does not fall back to the
  // default: the caller gets none.
  std::string_view taken = unicode_variable(kAppApiUrlVariable).value_or(kDefaultAppApiUrl);
  std::string_view base = without_trailing_slashes(trim_white_space(taken));
  if (base.empty()) return std::nullopt;
  return std::string(base);
}

}  // namespace vantrel::api
