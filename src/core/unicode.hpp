#pragma once

#include <cstddef>
#include <string_view>

namespace vantrel::unicode {

// Length in bytes of the Unicode White_Space character that starts at s[i] (UTF-8), or 0.
size_t space_length(std::string_view s, size_t i);

// Trims Unicode White_Space at both ends; nothing inside is touched.
std::string_view trim_space(std::string_view s);

// True when the text is empty or holds only Unicode White_Space.
bool is_blank(std::string_view s);

}  // namespace vantrel::unicode
