#pragma once

// GLib ends the process by a signal when it meets an error it cannot go on from: a thread it cannot
// start ("creating thread 'gmain': Error creating thread: Resource temporarily unavailable"), the
// wake-up pipe of a main context it cannot open ("Creating pipes for GWakeup: Too many open files"),
// memory it cannot have. GIO and libsecret start such threads and contexts on first use, deep in a
// call that has no way to fail. A program that promises to end with its own sentence hands GLib its
// way to end instead.

namespace vantrel::platform {

// Called with GLib's message, on the thread that met the error; it must not return.
using GlibErrorEnd = void (*)(const char* message);

// From now on a GLib error ends the process through `end`; GLib's other messages go where they went.
// Call once, first thing, before anything in the process has used GLib.
void end_on_glib_error(GlibErrorEnd end);

}  // namespace vantrel::platform
