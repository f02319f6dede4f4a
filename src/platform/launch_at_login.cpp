#include "platform/launch_at_login.hpp"

#include <sys/stat.h>

#include <cerrno>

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

LaunchAtLogin::LaunchAtLogin(std::filesystem::path autostart_folder, std::string_view app_id,
                             std::string app_name, std::filesystem::path executable)
    : entry_path_(std::move(autostart_folder) / (std::string(app_id) + ".desktop")),
      app_name_(std::move(app_name)),
      executable_(std::move(executable)) {}

Result<bool> LaunchAtLogin::is_enabled() const {
  struct stat info {};
  if (::stat(entry_path_.c_str(), &info) == 0) return true;
  if (errno == ENOENT) return false;
  return fail(system_error_text(errno));
}

Result<void> LaunchAtLogin::enable() const {
  if (auto created = create_private_folder(entry_path_.parent_path()); !created) return created;
  return write_file_atomically(entry_path_, autostart_entry_text(app_name_, executable_), kSharedFile);
}

Result<void> LaunchAtLogin::disable() const {
  return remove_file(entry_path_);
}

}  // namespace vantrel::platform
