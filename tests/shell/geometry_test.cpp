/*
 * Checks the arithmetic that places the app window, the popup and the banners, by comparing
 * results with fixed figures. The banner tests follow one chain: a monitor gives a column, the
 * column and a row number give a position, and a position gives its row back, so that the first
 * free row can be chosen. A missing scale counts as 1 and a missing monitor gives a fixed column,
 * so neither stops the placing. The tests share no changing state and can run in any order.
 */
#include "shell/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vantrel::shell::geometry {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The second rectangle is 40 shorter than the first, so a result shows which of the two it came
// from. Heights are unsigned, so an h under 40 would wrap round to a huge value.
Monitor monitor(int32_t x, int32_t y, uint32_t w, uint32_t h, double scale) {
  return Monitor{"m", {{x, y}, {w, h}}, {{x, y}, {w, h - 40}}, scale};
}

TEST(PhysicalCoordinate, RoundsHalvesAwayFromZeroAndHoldsTheRange) {
  struct Case {
    double in;
    int32_t out;
  };
  // Converting an out-of-range double or a NaN to int32_t is undefined in C++, so the range has to
  // be held before the conversion: 1e12 stops at the maximum and NaN becomes 0.
  const Case cases[] = {{2.5, 3},
                        {-2.5, -3},
                        {2.49, 2},
                        {-0.4, 0},
                        {kNaN, 0},
                        {1e12, std::numeric_limits<int32_t>::max()},
                        {-kInf, std::numeric_limits<int32_t>::min()}};
  for (const auto& c : cases) EXPECT_EQ(physical_coordinate(c.in), c.out) << c.in;
}

TEST(CursorOver, LeftAndTopEdgesInsideRightAndBottomEdgesOutside) {
  const PhysicalPosition frame{100, 200};
  const PhysicalSize size{300, 400};
  struct Case {
    PhysicalPosition cursor;
    bool over;
  };
  // The frame covers x from 100 to 399 and y from 200 to 599. Counting 400 or 600 as inside would
  // make it one pixel too wide or too high.
  const Case cases[] = {{{100, 200}, true}, {{99, 200}, false},  {{100, 199}, false},
                        {{399, 599}, true}, {{400, 300}, false}, {{200, 600}, false}};
  for (const auto& c : cases)
    EXPECT_EQ(cursor_over(c.cursor, frame, size), c.over) << c.cursor.x << "," << c.cursor.y;
}

TEST(AppWindow, SizeIsRaisedToTheMinimumOrDefaulted) {
  struct Case {
    std::optional<double> w, h;
    LogicalSize out;
  };
  // Each dimension is settled alone: -5 by 500 takes the default width of 1100 and keeps the
  // height of 500. Small positive values are raised, as 100 to 320, while zero, negative, missing
  // and non-finite ones take the default.
  const Case cases[] = {
      {100, 390, {320, 400}},
      {0, std::nullopt, {1100, 760}},
      {-5, 500, {1100, 500}},
      {2000, 800, {2000, 800}},
      {std::nullopt, std::nullopt, {1100, 760}},
      {kInf, kNaN, {1100, 760}},
  };
  for (const auto& c : cases) EXPECT_EQ(app_window_size(c.w, c.h), c.out);
}

TEST(AppWindow, PositionOnlyWhenBothCoordinatesAreFinite) {
  // Negative coordinates are valid, since a monitor can lie left of or above the origin.
  EXPECT_EQ(app_window_position(-10, -20), (LogicalPosition{-10, -20}));
  EXPECT_EQ(app_window_position(10, std::nullopt), std::nullopt);
  EXPECT_EQ(app_window_position(kInf, 5), std::nullopt);
  EXPECT_EQ(app_window_position(5, kNaN), std::nullopt);
}

TEST(Popup, PlacedUnderTheCursorAtTheHeldPoint) {
  struct Case {
    PhysicalPosition cursor;
    double gx, gy;
    std::optional<double> scale;
    PhysicalPosition out;
  };
  // The result is the cursor less the held point times the scale: 1000 - 20 * 1.5 = 970. Rounding
  // comes after the subtraction; rounding 4.5 up to 5 first would turn the last case's 6 into 5.
  const Case cases[] = {
      {{1000, 500}, 20, 10, 1.5, {970, 485}},
      {{1000, 500}, 20, 10, std::nullopt, {980, 490}},  // unreadable scale counts as 1
      {{0, 0}, 1, 1, 1.25, {-1, -1}},                   // -1.25 rounds to -1
      {{10, 10}, 3, 3, 1.5, {6, 6}},                    // 10 - 4.5 = 5.5 rounds to 6
  };
  for (const auto& c : cases) EXPECT_EQ(held_point_under_cursor(c.cursor, c.gx, c.gy, c.scale), c.out);
}

TEST(Popup, CollapsedBelow300LogicalPixelsHigh) {
  EXPECT_TRUE(popup_is_collapsed(PhysicalSize{78, 78}, 1));
  // The height is divided by the scale before the comparison: 598 / 2 = 299 is collapsed, 600 / 2
  // = 300 is not. An unknown size counts as not collapsed.
  EXPECT_TRUE(popup_is_collapsed(PhysicalSize{156, 598}, 2));
  EXPECT_FALSE(popup_is_collapsed(PhysicalSize{156, 600}, 2));
  EXPECT_FALSE(popup_is_collapsed(PhysicalSize{400, 299}, 0.5));
  EXPECT_TRUE(popup_is_collapsed(PhysicalSize{400, 299}, std::nullopt));
  EXPECT_FALSE(popup_is_collapsed(std::nullopt, 1));
}

TEST(Popup, ReshapeKeepsTheBottomRightCorner) {
  EXPECT_EQ(popup_size(true), (LogicalSize{78, 78}));
  EXPECT_EQ(popup_size(false), (LogicalSize{400, 600}));
  // At scale 2 collapsing moves by (644, 1044) and expanding moves back.
  const PhysicalPosition expanded{100, 200};
  // The shift is the difference of the two sizes times the scale: (400 - 78) * 2 = 644 and (600 -
  // 78) * 2 = 1044.
  const auto collapsed = popup_reshape_position(expanded, 2, true);
  EXPECT_EQ(collapsed, (PhysicalPosition{744, 1244}));
  EXPECT_EQ(popup_reshape_position(collapsed, 2, false), expanded);
  EXPECT_EQ(popup_reshape_position({0, 0}, std::nullopt, true), (PhysicalPosition{322, 522}));
  EXPECT_EQ(popup_reshape_position({0, 0}, 1.25, true), (PhysicalPosition{403, 653}));  // 402.5, 652.5
}

TEST(Banner, ColumnOnAMonitor) {
  struct Case {
    std::optional<Monitor> m;
    BannerColumn out;
  };
  // The column starts 470 logical pixels from the right edge: 1920 / 1.25 - 470 = 1066. Its rows
  // come from the full height, (1080 - 80) / 124 = 8; the rectangle shortened to 1040 would give
  // 7.
  const Case cases[] = {
      {monitor(0, 0, 1920, 1080, 1), {1450, 0, 8}},
      {monitor(0, 0, 1920, 1080, 1.25), {1066, 0, 6}},
      {monitor(1920, 100, 1920, 1080, 1), {3370, 100, 8}},
      {monitor(0, 0, 800, 150, 1), {330, 0, 0}},  // (150 - 80) / 124 is below 1
      {std::nullopt, {970, 0, 6}},
  };
  for (const auto& c : cases) EXPECT_EQ(banner_column(c.m), c.out);
}

TEST(Banner, RowsOn1920By1080) {
  const auto column = banner_column(monitor(0, 0, 1920, 1080, 1));
  EXPECT_EQ(banner_position(column, 0), (LogicalPosition{1450, 40}));
  EXPECT_EQ(banner_position(column, 7), (LogicalPosition{1450, 908}));
  std::vector<int64_t> all{0, 1, 2, 3, 4, 5, 6, 7};
  // With all rows taken the answer is the row count itself, one past the last row, and
  // banner_position still places it: 40 + 8 * 124 = 1032.
  EXPECT_EQ(free_banner_row(column.rows, all), 8u);
  EXPECT_EQ(banner_position(column, 8).y, 1032);
}

TEST(Banner, NoMonitorGivesSixRowsThenTheSeventh) {
  const auto column = banner_column(std::nullopt);
  EXPECT_EQ(banner_position(column, 0), (LogicalPosition{970, 40}));
  EXPECT_EQ(banner_position(column, 5).y, 660);
  std::vector<int64_t> six{0, 1, 2, 3, 4, 5};
  EXPECT_EQ(free_banner_row(column.rows, six), 6u);
}

TEST(Banner, FirstFreeRowFillsGaps) {
  std::vector<int64_t> occupied{0, 2};
  EXPECT_EQ(free_banner_row(8, occupied), 1u);
  // The occupied rows need not be sorted, and numbers outside the column, such as -1 and 9, block
  // nothing.
  occupied.push_back(1);
  EXPECT_EQ(free_banner_row(8, occupied), 3u);
  EXPECT_EQ(free_banner_row(0, occupied), 0u);
  std::vector<int64_t> stray{-1, 9};
  EXPECT_EQ(free_banner_row(8, stray), 0u);
}

TEST(Banner, RowOfAnOpenBannerFromItsPosition) {
  struct Case {
    int32_t y;
    std::optional<double> scale;
    double top;
    int64_t row;
  };
  // The row is the nearest one, not the one last passed: (102 - 40) / 124 is exactly one half and
  // gives 1, while 101 gives 0. The column's top is taken off first, so 140 under a top of 100 is
  // row 0.
  const Case cases[] = {
      {40, 1, 0, 0},  {164, 1, 0, 1}, {1032, 1, 0, 8},  {205, 1.25, 0, 1},  // 164 logical
      {102, 1, 0, 1}, {101, 1, 0, 0}, {140, 1, 100, 0}, {-84, 1, 0, -1},   {164, std::nullopt, 0, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(banner_row({1450, c.y}, c.scale, c.top), c.row) << c.y;
}

}  // namespace
}  // namespace vantrel::shell::geometry
