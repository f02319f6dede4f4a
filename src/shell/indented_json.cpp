/*
 * Walks the text once, copying strings whole and letting the punctuation outside them drive the
 * nesting level and the line breaks.
 */
#include "shell/indented_json.hpp"

namespace vantrel::shell {

std::string indent_compact_json(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  int level = 0;
  auto newline = [&] {
    out.push_back('\n');
    out.append(static_cast<size_t>(level) * 2, ' ');
  };
  for (size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    switch (c) {
      case '"': {
        // Copy the whole string, escapes included, untouched.
        const size_t start = i++;
        while (i < compact.size() && compact[i] != '"') i += compact[i] == '\\' ? 2 : 1;
        out.append(compact.substr(start, i - start + 1));
        break;
      }
      case '{':
      case '[': {
        const char close = c == '{' ? '}' : ']';
        if (i + 1 < compact.size() && compact[i + 1] == close) {
          out.push_back(c);
          out.push_back(close);
          ++i;
          break;
        }
        out.push_back(c);
        ++level;
        newline();
        break;
      }
      case '}':
      case ']':
        // Lowered before the line break, so the closing bracket aligns with the line that opened
        // its container.
        --level;
        newline();
        out.push_back(c);
        break;
      case ',':
        out.push_back(',');
        newline();
        break;
      case ':':
        out.append(": ");
        break;
      default:
        out.push_back(c);
        break;
    }
  }
  return out;
}

}  // namespace vantrel::shell
