#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vantrel::platform {

// The Exec value of a desktop entry that runs `executable` with no arguments: the path in double
// quotes with the quoting, field-code and string escapes of the Desktop Entry rules applied.
std::string desktop_exec_value(const std::filesystem::path& executable);

// The whole text of the autostart entry that starts `executable` when the user logs in.
std::string autostart_entry_text(std::string_view app_name, const std::filesystem::path& executable);

// The program's XDG autostart entry, <autostart folder>/<application identifier>.desktop. The
// session starts every entry in that folder at login. The entry counts as enabled while it exists
// and the desktop has not switched it off.
class LaunchAtLogin {
 public:
  LaunchAtLogin(std::filesystem::path autostart_folder, std::string_view app_id, std::string app_name,
                std::filesystem::path executable);

  Result<bool> is_enabled() const;
  // True when the entry is exactly the one enable() writes: it exists, is switched on and starts this
  // executable (not one that an older build or another install folder named).
  Result<bool> is_current() const;
  // Writes the entry (atomically), creating the folder when needed.
  Result<void> enable() const;
  // Removes the entry; a missing entry counts as removed.
  Result<void> disable() const;

  const std::filesystem::path& entry_path() const { return entry_path_; }

 private:
  std::filesystem::path entry_path_;
  std::string app_name_;
  std::filesystem::path executable_;
};

}  // namespace vantrel::platform
