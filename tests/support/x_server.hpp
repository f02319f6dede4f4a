#pragma once

// What the X server itself shows of the top-level windows, read on a connection of the test's own:
// the truth a window test waits for, whatever the window host believes.

#include <ostream>
#include <string>
#include <vector>

#include "platform/window_host.hpp"

struct _XDisplay;

namespace vantrel::testing {

struct XWindow {
  bool viewable = false;  // mapped, and so are its ancestors
  platform::PhysicalPosition position;
  platform::PhysicalSize size;
  friend bool operator==(const XWindow&, const XWindow&) = default;
};

std::ostream& operator<<(std::ostream& out, const XWindow& window);

// Open it once the display runs (Xvfb::instance()); one at a time, on one thread.
class XServer {
 public:
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool open() const { return display_ != nullptr; }
  // The top-level windows titled `title`.
  std::vector<XWindow> titled(const std::string& title) const;
  // Moves the pointer to (x, y) of the screen, as the user's mouse would.
  void move_pointer(int x, int y) const;
  // Asks every top-level window of the process `pid` that takes the request to close, as a window
  // manager's close button does (WM_DELETE_WINDOW), once the server has passed each request on. How
  // many were asked.
  int ask_to_close(int pid) const;
  // Makes the server close the display connection of the process `pid`, as when the X server goes at
  // logout, once the server has done so; false when the process shows no top-level window.
  bool cut_off(int pid) const;

 private:
  _XDisplay* display_;
};

}  // namespace vantrel::testing
