#include <gio/gio.h>

#include "platform/url_opener.hpp"

namespace vantrel::platform {

Result<void> DesktopUrlOpener::launch(const std::string& url) {
  GError* error = nullptr;
  // No launch context: the handler starts on the default display, as xdg-open would start it.
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  std::string text = error != nullptr && error->message != nullptr ? error->message : "the link did not open";
  if (error != nullptr) g_error_free(error);
  return fail(std::move(text));
}

}  // namespace vantrel::platform
