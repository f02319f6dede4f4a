/*
 * Converts between the physical pixels of windows and monitors and the logical units of the
 * layout, keeping no state. Every scale goes through usable_scale before it multiplies or divides,
 * and computed physical positions end in physical_coordinate. Banners take a longer path:
 * banner_column measures the monitor, banner_row maps open banners back to row numbers,
 * free_banner_row picks a gap among them, and banner_position turns that row into a point.
 */
#include "shell/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantrel::shell::geometry {

namespace {

// The banner height of 116 plus a gap of 8.
constexpr double kBannerRowPitch = 124;
constexpr double kBannerFirstRow = 40;
constexpr double kBannerRightGap = 10;
constexpr double kBannerFreeBelow = 80;

bool finite_above_zero(const std::optional<double>& v) {
  return v && std::isfinite(*v) && *v > 0;
}

}  // namespace

int32_t physical_coordinate(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);  // halves away from zero
  // Both limits, infinities included, are handled before the cast, which is undefined for a double
  // outside the target range.
  if (rounded <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (rounded >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(rounded);
}

double usable_scale(std::optional<double> scale) {
  return finite_above_zero(scale) ? *scale : 1.0;
}

bool cursor_over(PhysicalPosition cursor, PhysicalPosition frame_position, PhysicalSize frame_size) {
  // Widened to 64 bits so that adding the size to an edge near the 32-bit limit cannot overflow.
  const int64_t cx = cursor.x, cy = cursor.y, fx = frame_position.x, fy = frame_position.y;
  return fx <= cx && cx < fx + frame_size.width && fy <= cy && cy < fy + frame_size.height;
}

PhysicalPosition held_point_under_cursor(PhysicalPosition cursor, double grab_x, double grab_y,
                                         std::optional<double> scale) {
  const double s = usable_scale(scale);
  return {physical_coordinate(cursor.x - grab_x * s), physical_coordinate(cursor.y - grab_y * s)};
}

LogicalSize app_window_size(std::optional<double> width, std::optional<double> height) {
  return {
      finite_above_zero(width) ? std::max(*width, kAppWindowMinSize.width) : kAppWindowDefaultSize.width,
      finite_above_zero(height) ? std::max(*height, kAppWindowMinSize.height) : kAppWindowDefaultSize.height};
}

std::optional<LogicalPosition> app_window_position(std::optional<double> x, std::optional<double> y) {
  if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) return std::nullopt;
  return LogicalPosition{*x, *y};
}

LogicalSize popup_size(bool collapsed) {
  return collapsed ? kPopupCollapsedSize : kPopupExpandedSize;
}

bool popup_is_collapsed(std::optional<PhysicalSize> inner_size, std::optional<double> scale) {
  if (!inner_size) return false;
  // 300 lies between the two heights, 78 and 600; at scale 2 a collapsed popup reads 156 / 2 = 78.
  return inner_size->height / usable_scale(scale) < 300;
}

PhysicalPosition popup_reshape_position(PhysicalPosition outer_position, std::optional<double> scale,
                                        bool collapsing) {
  const double s = usable_scale(scale);
  const double sign = collapsing ? 1 : -1;
  // The differences are 322 and 522, so collapsing at scale 2 moves the corner 644 right and 1044
  // down, and expanding takes the same amounts back.
  const double dx = kPopupExpandedSize.width - kPopupCollapsedSize.width;
  const double dy = kPopupExpandedSize.height - kPopupCollapsedSize.height;
  return {physical_coordinate(outer_position.x + sign * dx * s),
          physical_coordinate(outer_position.y + sign * dy * s)};
}

BannerColumn banner_column(const std::optional<Monitor>& monitor) {
  if (!monitor) return {970, 0, 6};
  const double s = usable_scale(monitor->scale_factor);
  const auto& frame = monitor->frame;
  BannerColumn column;
  column.x =
      (static_cast<double>(frame.position.x) + frame.size.width) / s - kBannerSize.width - kBannerRightGap;
  column.top = frame.position.y / s;
  // A height of 1080 at scale 1 gives floor(1000 / 124) = 8 rows, the last ending at 1024.
  const double rows = std::floor((frame.size.height / s - kBannerFreeBelow) / kBannerRowPitch);
  column.rows = std::isnan(rows) || rows < 1 ? 0 : static_cast<uint32_t>(std::min(rows, 4294967295.0));
  return column;
}

int64_t banner_row(PhysicalPosition outer_position, std::optional<double> scale, double top) {
  // The inverse of banner_position, rounded so that a banner slightly off its place still counts:
  // with top 0, y 300 gives 2.1, row 2.
  const double row =
      std::round((outer_position.y / usable_scale(scale) - top - kBannerFirstRow) / kBannerRowPitch);
  if (std::isnan(row)) return 0;
  return static_cast<int64_t>(std::clamp(row, -9.0e15, 9.0e15));
}

uint32_t free_banner_row(uint32_t rows, std::span<const int64_t> occupied) {
  // With rows 0 and 2 occupied the answer is 1; negative or too large entries match nothing.
  for (uint32_t row = 0; row < rows; ++row) {
    if (std::find(occupied.begin(), occupied.end(), static_cast<int64_t>(row)) == occupied.end()) return row;
  }
  return rows;
}

LogicalPosition banner_position(const BannerColumn& column, uint32_t row) {
  return {column.x, column.top + kBannerFirstRow + kBannerRowPitch * row};
}

}  // namespace vantrel::shell::geometry
