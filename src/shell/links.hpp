#pragma once

// Links the interface asks the desktop to open, and the small commands beside them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/url_opener.hpp"
#include "shell/app.hpp"

namespace vantrel::shell {

// The opener every link goes through: the desktop's default handler unless a test puts a
// RecordingUrlOpener here.
void set_url_opener(std::shared_ptr<platform::UrlOpener> opener);
std::shared_ptr<platform::UrlOpener> url_opener();

// Opens a web, mail or phone link (trimmed, case kept); any other link is refused.
Result<void> open_external(std::string url);
// Always finds nothing.
Json crm_entity_search(std::string q, std::optional<std::string> types, std::optional<uint32_t> limit);
// The app-service base URL the native side uses.
Result<std::string> app_api_origin();
Result<void> open_full_disk_access(App& app);

}  // namespace vantrel::shell
