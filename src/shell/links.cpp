/*
 * Passes links to one process-wide opener, which is created on first use and can be replaced at
 * any time from any thread.
 */
#include "shell/links.hpp"

#include <fmt/format.h>

#include <mutex>

#include "context/endpoints.hpp"
#include "core/text.hpp"
#include "shell/log.hpp"

namespace vantrel::shell {

namespace {

std::mutex opener_mutex;  // guards the_opener
std::shared_ptr<platform::UrlOpener> the_opener;

}  // namespace

void set_url_opener(std::shared_ptr<platform::UrlOpener> opener) {
  std::lock_guard lock(opener_mutex);
  the_opener = std::move(opener);
}

std::shared_ptr<platform::UrlOpener> url_opener() {
  std::lock_guard lock(opener_mutex);
  // Setting a null opener therefore brings the desktop one back at the next call. The caller gets
  // its own shared pointer, so an opener replaced while a link is opening stays alive, and the
  // lock is not held during the opening.
  if (!the_opener) the_opener = std::make_shared<platform::DesktopUrlOpener>();
  return the_opener;
}

Result<void> open_external(std::string url) {
  return url_opener()->open_link(std::string(text::trim_white_space(url)));
}

Json crm_entity_search(std::string, std::optional<std::string>, std::optional<uint32_t>) {
  return Json::array();
}

Result<std::string> app_api_origin() {
  if (auto base = context::app_api_base_url()) return *base;
  return fail(std::string(context::kNotConfigured));
}

Result<void> open_full_disk_access(App&) {
  if (auto opened = platform::open_full_disk_access_settings(); !opened) {
    log::warn(fmt::format("Full Disk Access pane did not open: {}", opened.error().message));
    return fail(fmt::format("System Settings did not open: {}", opened.error().message));
  }
  return {};
}

}  // namespace vantrel::shell
