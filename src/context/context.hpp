#pragma once

// The application context: everything the shell is built with, assembled once before the event
// loop starts and only read afterwards.

#include <array>
#include <cstdint>
#include <vector>

#include "context/asset_table.hpp"
#include "context/config.hpp"
#include "context/permissions.hpp"

namespace vantrel::context {

// 32 × 32 RGBA, 8 bits per channel: the icon every window shows unless it sets its own.
struct WindowIcon {
  static constexpr uint32_t width = 32;
  static constexpr uint32_t height = 32;
  std::array<uint8_t, width * height * 4> rgba{};
};

const WindowIcon& default_window_icon();

// The same picture `size` pixels square, RGBA rows top to bottom: the icons the installed program
// is shown by. At 32 it is the window icon itself.
std::vector<uint8_t> window_icon_rgba(uint32_t size);

struct ApplicationContext {
  AppConfig config;
  const PermissionCatalogue* catalogue = nullptr;
  const AllowedCommandTable* allowed_commands = nullptr;
  const WindowIcon* window_icon = nullptr;
  const AssetTable* assets = nullptr;
};

// Builds the context around `assets` (normally `embedded_assets()`) and `config`.
ApplicationContext generate_context(const AssetTable& assets, AppConfig config = default_config());

}  // namespace vantrel::context
