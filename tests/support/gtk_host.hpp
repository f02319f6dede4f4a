#pragma once

// The GTK window host on this process's Xvfb, started the one way every window test starts it.

#include <gtest/gtest.h>

#include <memory>

#include "platform/linux/gtk_host.hpp"
#include "support/xvfb.hpp"

namespace vantrel::testing {

// None when Xvfb is not running: the caller skips with Xvfb::instance().problem(). A host that cannot
// start on a running Xvfb fails the calling test.
inline std::unique_ptr<platform::WindowHost> gtk_host_on_xvfb() {
  if (!Xvfb::instance().running()) return nullptr;
  auto host = platform::make_gtk_host();
  EXPECT_TRUE(host) << host.error().message;
  return host ? std::move(*host) : nullptr;
}

}  // namespace vantrel::testing
