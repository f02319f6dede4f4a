#include "features/files/google_hosts.hpp"

#include <mutex>
#include <utility>

namespace vantrel::features::files {
namespace {

// Guards current(): tests replace the hosts while no download runs, readers take a copy.
std::mutex hosts_mutex;

GoogleHosts& current() {
  static GoogleHosts hosts;
  return hosts;
}

}  // namespace

GoogleHosts google_hosts() {
  std::lock_guard lock(hosts_mutex);
  return current();
}

namespace testing {
void set_google_hosts(GoogleHosts hosts) {
  std::lock_guard lock(hosts_mutex);
  current() = std::move(hosts);
}
void reset_google_hosts() {
  set_google_hosts(GoogleHosts{});
}
}  // namespace testing

}  // namespace vantrel::features::files
