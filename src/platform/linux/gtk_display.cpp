// What the program does when its display goes. Apart from the host: Xlib's names would clash with
// the host's own.
#include <unistd.h>

#include <functional>
#include <utility>

#include "platform/linux/gtk_host.hpp"

// Last: its macros (Bool, None, Status) would break the headers above.
#include <X11/Xlib.h>

namespace vantrel::platform {

namespace {

// Kept for the life of the process: the display may go at any moment after it is set.
std::function<void()>* when_lost = nullptr;

// Xlib ends the process itself when this returns; GDK's own handler ends it at once with status 1.
int display_lost(Display*) {
  if (when_lost != nullptr) (*when_lost)();
  ::_exit(1);
}

}  // namespace

void on_display_lost(std::function<void()> lost) {
  when_lost = new std::function<void()>(std::move(lost));
  // GDK sets its handler as it opens the display: this one takes its place.
  XSetIOErrorHandler(display_lost);
}

}  // namespace vantrel::platform
