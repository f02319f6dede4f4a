#include "context/context.hpp"

namespace vantrel::context {

namespace {

// A filled disc in the product colour with a white "V", drawn once at compile time.
constexpr WindowIcon draw_icon() {
  WindowIcon icon;
  for (uint32_t y = 0; y < WindowIcon::height; ++y) {
    for (uint32_t x = 0; x < WindowIcon::width; ++x) {
      const int dx = 2 * static_cast<int>(x) - 31, dy = 2 * static_cast<int>(y) - 31;
      const bool inside = dx * dx + dy * dy <= 30 * 30;
      // The two strokes of the "V" run from the top corners (8, 8) and (23, 8) to (15.5, 24).
      const int left = 2 * (static_cast<int>(x) - 8) - (static_cast<int>(y) - 8);
      const int right = 2 * (23 - static_cast<int>(x)) - (static_cast<int>(y) - 8);
      const bool stroke = y >= 8 && y <= 24 && ((left >= -1 && left <= 2) || (right >= -1 && right <= 2));
      uint8_t* px = &icon.rgba[(y * WindowIcon::width + x) * 4];
      if (!inside) continue;
      px[0] = stroke ? 0xFF : 0x2F;
      px[1] = stroke ? 0xFF : 0x6F;
      px[2] = stroke ? 0xFF : 0xEB;
      px[3] = 0xFF;
    }
  }
  return icon;
}

constexpr WindowIcon kWindowIcon = draw_icon();

}  // namespace

const WindowIcon& default_window_icon() {
  return kWindowIcon;
}

ApplicationContext generate_context(const AssetTable& assets, AppConfig config) {
  return ApplicationContext{std::move(config), &permission_catalogue(), &allowed_command_table(),
                            &kWindowIcon, &assets};
}

}  // namespace vantrel::context
