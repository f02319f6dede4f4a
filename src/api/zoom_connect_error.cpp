#include "api/zoom_connect_error.hpp"

#include <mutex>
#include <utility>

namespace vantrel::api {

namespace {

std::mutex pending_mutex;  // guards pending, held only for the swap
std::optional<std::string> pending;

}  // namespace

void set_zoom_connect_error(std::string text) {
  std::lock_guard lock(pending_mutex);
  pending = std::move(text);
}

std::optional<std::string> take_zoom_connect_error() {
  std::lock_guard lock(pending_mutex);
  return std::exchange(pending, std::nullopt);
}

}  // namespace vantrel::api
