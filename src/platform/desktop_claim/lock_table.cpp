/*
 * Reduces a file's flock takers to a yes or no.
 */
#include "platform/desktop_claim/lock_table.hpp"

#include "platform/files.hpp"

namespace vantrel::platform::claiming {

// One taker suffices; its number is dropped, as it may be stale.
bool lock_table_lists(const struct stat& info) {
  return !flock_takers(info).empty();
}

}  // namespace vantrel::platform::claiming
