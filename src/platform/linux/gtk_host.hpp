#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/window_host.hpp"

namespace vantrel::platform {

// The desktop window host: GTK 3 windows, each holding one WebKitGTK web view, under X11
// (GDK_BACKEND is set to x11 unless the environment says otherwise). Opens the display, so it
// fails with a sentence where there is none. Create it on the thread that will run the main loop;
// only one may exist at a time.
//
// `program` names the windows to the desktop: the X11 class hint is (name, class_name), which a
// desktop entry's StartupWMClass names so that a dock groups the windows under the entry, and the
// icon (RGBA rows, icon_size pixels square) is every window's. Left empty, GTK's own are kept.
struct ProgramLook {
  std::string_view name;
  std::string_view class_name;
  std::span<const uint8_t> icon_rgba;
  int icon_size = 0;
};
Result<std::unique_ptr<WindowHost>> make_gtk_host(const ProgramLook& program = {});

}  // namespace vantrel::platform
