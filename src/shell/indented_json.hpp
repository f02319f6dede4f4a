#pragma once

#include <string>
#include <string_view>

namespace vantrel::shell {

// Lays compact JSON text out two spaces per level, one member or element per line, ": " between
// key and value and empty containers as "{}" / "[]", the same layout as json::write_indented. It
// keeps the members in the order the text has them, so a record written in its declared order
// stays in that order. The text must be well-formed compact JSON (as the writers produce it).
std::string indent_compact_json(std::string_view compact);

}  // namespace vantrel::shell
