#pragma once

// The real program's start-up for the window tests of this folder: the user's folders all inside a
// scratch folder, and the embedded interface.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "context/asset_table.hpp"
#include "shell/run.hpp"

namespace vantrel::shell::testing {

inline DesktopOptions options_in(const std::filesystem::path& root) {
  DesktopOptions options;
  options.environment = [root](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return root.string();
    if (name == "XDG_DATA_HOME") return (root / "data").string();
    if (name == "XDG_STATE_HOME") return (root / "state").string();
    return std::nullopt;
  };
  return options;
}

inline bool start_on_embedded_interface(Desktop& desktop) {
  auto context =
      build_context_on_own_thread([] { return context::generate_context(context::embedded_assets()); });
  return context && desktop.start(std::move(*context));
}

}  // namespace vantrel::shell::testing
