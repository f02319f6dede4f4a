#include "support/x_server.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vantrel::testing {

namespace {

Display* own_display = nullptr;
XErrorHandler earlier_handler = nullptr;

// A window may go between listing it and reading it: that error belongs to this reader and is
// dropped; the window library's own connection keeps its handler.
int drop_own_errors(Display* display, XErrorEvent* error) {
  if (display == own_display || earlier_handler == nullptr) return 0;
  return earlier_handler(display, error);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const XWindow& w) {
  return out << (w.viewable ? "shown " : "not shown ") << w.size.width << "x" << w.size.height << " at ("
             << w.position.x << "," << w.position.y << ")";
}

XServer::XServer() : display_(XOpenDisplay(nullptr)) {
  if (display_ == nullptr) return;
  own_display = display_;
  earlier_handler = XSetErrorHandler(drop_own_errors);
}

XServer::~XServer() {
  if (display_ == nullptr) return;
  XCloseDisplay(display_);
  XSetErrorHandler(earlier_handler);
  own_display = nullptr;
}

std::vector<XWindow> XServer::titled(const std::string& title) const {
  std::vector<XWindow> found;
  ::Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display_, root, &root, &parent, &children, &count) == 0) return found;
  for (unsigned i = 0; i < count; ++i) {
    char* name = nullptr;
    const bool named = XFetchName(display_, children[i], &name) != 0 && name != nullptr && title == name;
    if (name != nullptr) XFree(name);
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    ::Window below = 0;
    if (!named || XGetWindowAttributes(display_, children[i], &attributes) == 0 ||
        XTranslateCoordinates(display_, children[i], root, 0, 0, &x, &y, &below) == 0)
      continue;
    found.push_back({attributes.map_state == IsViewable,
                     {x, y},
                     {static_cast<uint32_t>(attributes.width), static_cast<uint32_t>(attributes.height)}});
  }
  if (children != nullptr) XFree(children);
  return found;
}

void XServer::move_pointer(int x, int y) const {
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
  XSync(display_, False);
}

namespace {

// The top-level windows whose _NET_WM_PID names `pid`.
std::vector<::Window> windows_of(Display* display, int pid) {
  const Atom pid_property = XInternAtom(display, "_NET_WM_PID", False);
  ::Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  std::vector<::Window> owned;
  if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) return owned;
  for (unsigned i = 0; i < count; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* value = nullptr;
    if (XGetWindowProperty(display, children[i], pid_property, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &after, &value) == Success &&
        value != nullptr && format == 32 && items == 1 &&
        *reinterpret_cast<unsigned long*>(value) == static_cast<unsigned long>(pid))
      owned.push_back(children[i]);
    if (value != nullptr) XFree(value);
  }
  if (children != nullptr) XFree(children);
  return owned;
}

}  // namespace

int XServer::ask_to_close(int pid) const {
  const Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(display_, "WM_DELETE_WINDOW", False);
  int asked = 0;
  for (const ::Window window : windows_of(display_, pid)) {
    Atom* taken = nullptr;
    int taken_count = 0;
    bool takes_close = false;
    if (XGetWMProtocols(display_, window, &taken, &taken_count) != 0) {
      for (int p = 0; p < taken_count; ++p) takes_close = takes_close || taken[p] == delete_window;
      XFree(taken);
    }
    if (!takes_close) continue;
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = protocols;
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(delete_window);
    close.xclient.data.l[1] = CurrentTime;
    if (XSendEvent(display_, window, False, NoEventMask, &close) != 0) ++asked;
  }
  XSync(display_, False);
  return asked;
}

bool XServer::cut_off(int pid) const {
  const auto windows = windows_of(display_, pid);
  if (windows.empty()) return false;
  // The server closes the connection that made the window: the program's whole display is gone.
  XKillClient(display_, windows.front());
  XSync(display_, False);
  return true;
}

}  // namespace vantrel::testing
