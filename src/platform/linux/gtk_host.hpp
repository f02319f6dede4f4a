#pragma once

#include <memory>
#include <string>

#include "core/result.hpp"
#include "platform/window_host.hpp"

namespace vantrel::platform {

// The desktop window host: GTK 3 windows, each holding one WebKitGTK web view, under X11
// (GDK_BACKEND is set to x11 unless the environment says otherwise). Opens the display, so it
// fails with a sentence where there is none. Create it on the thread that will run the main loop;
// only one may exist at a time.
Result<std::unique_ptr<WindowHost>> make_gtk_host();

}  // namespace vantrel::platform
