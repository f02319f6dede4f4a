/*
 * Lets an address through to a launcher only when its leading scheme is on the list for that kind
 * of link. Each open method runs its own check first and then calls the virtual launch, which a
 * subclass supplies; a refused address returns a fixed sentence and launches nothing. The
 * recording opener keeps its list and its failure sentence under one mutex.
 */
#include "platform/url_opener.hpp"

#include <algorithm>
#include <initializer_list>

#include "core/text.hpp"

namespace vantrel::platform {
namespace {

bool starts_with_any(std::string_view url, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view prefix) { return text::istarts_with(url, prefix); });
}

}  // namespace

bool is_web_address(std::string_view url) {
  return starts_with_any(url, {"https://", "http://"});
}

bool link_is_allowed(std::string_view url) {
  return starts_with_any(url, {"https://", "http://", "mailto:", "tel:"});
}

bool is_contact_link(std::string_view url) {
  return starts_with_any(url, {"tel:", "mailto:", "zoomphonecall://"});
}

Result<void> UrlOpener::open_contact_link(std::string_view url) {
  if (!is_contact_link(url)) return fail(std::string(kNotAContactLink));
  return launch(std::string(url));
}

Result<void> UrlOpener::open_web_address(std::string_view url) {
  if (!is_web_address(url)) return fail(std::string(kNotAWebAddress));
  return launch(std::string(url));
}

Result<void> UrlOpener::open_link(std::string_view url) {
  if (!link_is_allowed(url)) return fail(std::string(kNotAWebMailOrPhoneLink));
  return launch(std::string(url));
}

std::vector<std::string> RecordingUrlOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void RecordingUrlOpener::fail_with(std::string sentence) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(sentence);
}

Result<void> RecordingUrlOpener::launch(const std::string& url) {
  std::lock_guard lock(mutex_);
  opened_.push_back(url);
  // Copied, not moved, so the sentence is still there for the next launch.
  if (failure_) return fail(*failure_);
  return {};
}

Result<void> open_full_disk_access_settings() {
  return fail("Linux has no Full Disk Access setting; Vantrel can already read the files your account can.");
}

}  // namespace vantrel::platform
