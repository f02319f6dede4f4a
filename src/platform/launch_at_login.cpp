#include "platform/launch_at_login.hpp"

#include "platform/files.hpp"

namespace vantrel::platform {

std::string desktop_exec_value(const std::filesystem::path& executable) {
  // Two layers of escaping apply, outermost last: inside the double quotes, `"`, `` ` ``, `$` and
  // `\` take a backslash; "%" is doubled so it is not read as a field code; then the value's own
  // string escapes turn each backslash into two and line breaks and tabs into \n, \r and \t.
  std::string quoted = "\"";
  for (char c : executable.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';

  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\r':
        value += "\\r";
        break;
      case '\t':
        value += "\\t";
        break;
      default:
        value += c;
    }
  }
  return value;
}

std::string autostart_entry_text(std::string_view app_name, const std::filesystem::path& executable) {
  std::string name;
  for (char c : app_name) name += (c == '\n' || c == '\r') ? ' ' : c;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" +
         name +
         "\n"
         "Exec=" +
         desktop_exec_value(executable) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

namespace {

// Desktops switch an autostart entry off without deleting it: "Hidden=true" (every desktop) or
// "X-GNOME-Autostart-enabled=false" (GNOME's startup-applications settings). Such an entry starts
// nothing, so it does not count as enabled, and enabling writes it anew.
bool entry_is_switched_off(std::string_view text) {
  bool in_main_group = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with('[')) {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    const size_t equals = line.find('=');
    if (!in_main_group || equals == std::string_view::npos) continue;
    const auto trim = [](std::string_view part) {
      while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
      while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
      return part;
    };
    const std::string_view key = trim(line.substr(0, equals));
    const std::string_view value = trim(line.substr(equals + 1));
    if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) {
      return true;
    }
  }
  return false;
}

}  // namespace

LaunchAtLogin::LaunchAtLogin(std::filesystem::path autostart_folder, std::string_view app_id,
                             std::string app_name, std::filesystem::path executable)
    : entry_path_(std::move(autostart_folder) / (std::string(app_id) + ".desktop")),
      app_name_(std::move(app_name)),
      executable_(std::move(executable)) {}

Result<bool> LaunchAtLogin::is_enabled() const {
  const auto text = read_file(entry_path_);
  if (!text) return fail(text.error().message);
  return text->has_value() && !entry_is_switched_off(**text);
}

Result<bool> LaunchAtLogin::is_current() const {
  const auto text = read_file(entry_path_);
  if (!text) return fail(text.error().message);
  return text->has_value() && **text == autostart_entry_text(app_name_, executable_);
}

Result<void> LaunchAtLogin::enable() const {
  if (auto created = create_private_folder(entry_path_.parent_path()); !created) return created;
  return write_file_atomically(entry_path_, autostart_entry_text(app_name_, executable_), kSharedFile);
}

Result<void> LaunchAtLogin::disable() const {
  return remove_file(entry_path_);
}

}  // namespace vantrel::platform
