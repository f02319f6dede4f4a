#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace vantrel::platform {

inline constexpr std::string_view kNotAWebAddress =
    "That address is not a web address, so it was not opened.";
inline constexpr std::string_view kNotAWebMailOrPhoneLink =
    "That link is not a web, mail or phone address, so it was not opened.";
inline constexpr std::string_view kNotAContactLink = "That link is not a phone or mail address, so it was not opened.";

// Whether `url` begins with "http://" or "https://", ASCII letters compared without case.
bool is_web_address(std::string_view url);
// Whether `url` begins with "http://", "https://", "mailto:" or "tel:", ASCII letters compared
// without case.
bool link_is_allowed(std::string_view url);
// Whether `url` begins with "tel:", "mailto:" or "zoomphonecall://", ASCII letters compared without case.
bool is_contact_link(std::string_view url);

// Hands addresses to the desktop's default handler (the user's browser for web addresses). The
// address is checked before anything is launched and passed on with its case unchanged; callers
// trim it first where white space may surround it.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;

  // Web addresses only: sign-in pages, consents and every address that comes from the platform.
  Result<void> open_web_address(std::string_view url);
  // Web, mail and phone links that the interface asks to open.
  Result<void> open_link(std::string_view url);
  // A phone number or address handed to the dialler, the mail program or Zoom Phone.
  Result<void> open_contact_link(std::string_view url);

 protected:
  // Launches the address; the failure is the desktop's text.
  virtual Result<void> launch(const std::string& url) = 0;
};

// The desktop's default handler through GIO (the same lookup xdg-open makes).
class DesktopUrlOpener final : public UrlOpener {
 protected:
  Result<void> launch(const std::string& url) override;
};

// For tests: records every address that passed the check, and launches nothing.
class RecordingUrlOpener final : public UrlOpener {
 public:
  std::vector<std::string> opened() const;
  // Every later launch fails with `sentence` (after being recorded); nothing undoes it.
  void fail_with(std::string sentence);

 protected:
  Result<void> launch(const std::string& url) override;

 private:
  mutable std::mutex mutex_;  // guards opened_ and failure_
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
};

// Linux has no privacy setting that grants a program access to the user's files: a program reads
// whatever its user can. This always fails with a sentence saying so.
Result<void> open_full_disk_access_settings();

}  // namespace vantrel::platform
