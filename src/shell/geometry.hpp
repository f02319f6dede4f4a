#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/window_host.hpp"

// Where the shell's extra windows go and how big they are: plain numbers in, plain numbers out,
// so every rule can be checked without a display.
namespace vantrel::shell::geometry {

using platform::LogicalPosition;
using platform::LogicalSize;
using platform::Monitor;
using platform::PhysicalPosition;
using platform::PhysicalSize;

// A physical coordinate the shell sets: nearest whole number with halves away from zero, held to
// the signed 32-bit range; a value that is not a number becomes 0.
int32_t physical_coordinate(double value);

// A scale factor as used in placement: one that cannot be read, or is not a positive finite
// number, counts as 1.
double usable_scale(std::optional<double> scale);

// Whether the cursor lies on a window's outer frame: left and top edges inside, right and bottom
// edges (x + width, y + height) outside.
bool cursor_over(PhysicalPosition cursor, PhysicalPosition frame_position, PhysicalSize frame_size);

// Moves a window so that the point it is held at (logical pixels from its top-left corner) lies
// under the cursor.
PhysicalPosition held_point_under_cursor(PhysicalPosition cursor, double grab_x, double grab_y,
                                         std::optional<double> scale);

// App and tear-out windows.
inline constexpr LogicalSize kAppWindowMinSize{320, 400};
inline constexpr LogicalSize kAppWindowDefaultSize{1100, 760};

// The inner size of an app window from the sizes the interface asked for: a finite width above 0
// is raised to at least 320, anything else gives 1100; the same for the height with 400 and 760.
LogicalSize app_window_size(std::optional<double> width, std::optional<double> height);

// The top-left corner of a new app window: (x, y) when both are given and finite; otherwise
// none, and the window is centred.
std::optional<LogicalPosition> app_window_position(std::optional<double> x, std::optional<double> y);

// A tear-out window opens with its top-left corner at the cursor.
inline PhysicalPosition tear_out_position(PhysicalPosition cursor) {
  return cursor;
}

// The assistant popup.
inline constexpr LogicalSize kPopupExpandedSize{400, 600};
inline constexpr LogicalSize kPopupCollapsedSize{78, 78};

LogicalSize popup_size(bool collapsed);

// Collapsed when the inner height in logical pixels is below 300; an unreadable inner size counts
// as expanded.
bool popup_is_collapsed(std::optional<PhysicalSize> inner_size, std::optional<double> scale);

// Where the popup's top-left corner goes when it changes shape, so that its bottom-right corner
// stays put.
PhysicalPosition popup_reshape_position(PhysicalPosition outer_position, std::optional<double> scale,
                                        bool collapsing);

// Notification banners, stacked downwards near the top-right corner of a monitor.
inline constexpr LogicalSize kBannerSize{460, 116};

struct BannerColumn {
  double x = 0;    // logical left edge of every banner
  double top = 0;  // logical top of the monitor
  uint32_t rows = 0;
  friend bool operator==(const BannerColumn&, const BannerColumn&) = default;
};

// The column on the monitor's whole rectangle (not its work area); without a monitor, x 970,
// top 0 and 6 rows.
BannerColumn banner_column(const std::optional<Monitor>& monitor);

// The row an open banner occupies, from its outer position and its own scale factor.
int64_t banner_row(PhysicalPosition outer_position, std::optional<double> scale, double top);

// The first row from 0 to rows - 1 that no banner occupies; `rows` itself when all are taken.
uint32_t free_banner_row(uint32_t rows, std::span<const int64_t> occupied);

// The logical position of a banner in a row of a column.
LogicalPosition banner_position(const BannerColumn& column, uint32_t row);

}  // namespace vantrel::shell::geometry
