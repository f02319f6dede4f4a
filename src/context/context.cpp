#include "context/context.hpp"

namespace vantrel::context {

namespace {

// A filled disc in the product colour with a white "V", in a square 32 units wide whose pixel
// centres are the whole numbers 0..31: the colour at one point, transparent outside the disc.
constexpr std::array<uint8_t, 4> icon_colour_at(double x, double y) {
  const double dx = 2 * x - 31, dy = 2 * y - 31;
  if (dx * dx + dy * dy > 30 * 30) return {0, 0, 0, 0};
  // The two strokes of the "V" run from the top corners (8, 8) and (23, 8) to (15.5, 24).
  const double left = 2 * (x - 8) - (y - 8);
  const double right = 2 * (23 - x) - (y - 8);
  const bool stroke = y >= 8 && y <= 24 && ((left >= -1 && left <= 2) || (right >= -1 && right <= 2));
  if (stroke) return {0xFF, 0xFF, 0xFF, 0xFF};
  return {0x2F, 0x6F, 0xEB, 0xFF};
}

constexpr WindowIcon draw_icon() {
  WindowIcon icon;
  for (uint32_t y = 0; y < WindowIcon::height; ++y) {
    for (uint32_t x = 0; x < WindowIcon::width; ++x) {
      const auto colour = icon_colour_at(x, y);
      for (int c = 0; c < 4; ++c) icon.rgba[(y * WindowIcon::width + x) * 4 + c] = colour[c];
    }
  }
  return icon;
}

constexpr WindowIcon kWindowIcon = draw_icon();

}  // namespace

const WindowIcon& default_window_icon() {
  return kWindowIcon;
}

std::vector<uint8_t> window_icon_rgba(uint32_t size) {
  if (size == WindowIcon::width) return {kWindowIcon.rgba.begin(), kWindowIcon.rgba.end()};
  // Each pixel is the mean of 4 x 4 samples, colours weighted by their cover, so the edges of the
  // disc and the strokes are smooth at sizes above the window icon's.
  constexpr int kSamples = 4;
  const double scale = double(WindowIcon::width) / size;
  std::vector<uint8_t> rgba(size_t(size) * size * 4);
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      std::array<double, 4> sum{};
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double u = (x + (sx + 0.5) / kSamples) * scale - 0.5;
          const double v = (y + (sy + 0.5) / kSamples) * scale - 0.5;
          const auto colour = icon_colour_at(u, v);
          for (int c = 0; c < 3; ++c) sum[c] += colour[c] * colour[3];
          sum[3] += colour[3];
        }
      }
      uint8_t* px = &rgba[(size_t(y) * size + x) * 4];
      for (int c = 0; c < 3; ++c) px[c] = sum[3] > 0 ? uint8_t(sum[c] / sum[3] + 0.5) : 0;
      px[3] = uint8_t(sum[3] / (kSamples * kSamples) + 0.5);
    }
  }
  return rgba;
}

ApplicationContext generate_context(const AssetTable& assets, AppConfig config) {
  return ApplicationContext{std::move(config), &permission_catalogue(), &allowed_command_table(),
                            &kWindowIcon, &assets};
}

}  // namespace vantrel::context
