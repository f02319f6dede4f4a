#pragma once

#include <cstdint>
#include <functional>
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

// Told to end by SIGTERM, SIGINT or SIGHUP, the process calls `asked_to_end` with the signal on the
// main loop's thread, as one of the loop's tasks, instead of ending on the spot. The signal itself only
// wakes the loop, and notes that the process was told to end (note_end_signal), which a restart in
// place looks at. Only the first: after it, a second such signal ends the process as by default. A
// signal the process was started with ignored (nohup) stays ignored. Call once, on the main loop's thread.
void on_end_signals(std::function<void(int signal)> asked_to_end);

// When the connection to the X display is lost (the X server went away as the session logged out, or
// it closed this program's connection), `lost` runs on the thread that found it, in place of the
// toolkit's exit on the spot; the process then ends with status 1 unless `lost` ended it first.
// The windows are gone by then: `lost` must not touch them. Call once the host is made.
void on_display_lost(std::function<void()> lost);

// From here on an end signal ends the process at once, as by default; one started ignored stays
// ignored. True when one came already that the main loop did not answer (it came as the loop ended).
// Call once the main loop has ended.
bool end_at_once_on_end_signals();

}  // namespace vantrel::platform
