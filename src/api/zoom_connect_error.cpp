#include "api/zoom_connect_error.hpp"

#include <mutex>
#include <utility>

namespace vantrel::api {

namespace {

std::mutex slot_mutex;  // guards slot, held only for the swap
std::optional<std::string> slot;

}  // namespace

void set_zoom_connect_error(std::string text) {
  std::lock_guard lock(slot_mutex);
  slot = std::move(text);
}

std::optional<std::string> take_zoom_connect_error() {
  std::lock_guard lock(slot_mutex);
  return std::exchange(slot, std::nullopt);
}

}  // namespace vantrel::api
