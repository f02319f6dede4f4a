#pragma once

// One zoom factor for the whole interface, kept in state.json, and events any window can send to
// every window.

#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/app.hpp"
#include "shell/app_state.hpp"

namespace vantrel::shell {

// "in", "out" or "reset": stores, saves and announces the new factor (`tw:ui-zoom`), then answers it.
Result<double> step_ui_zoom(std::string step, App& app);
double ui_zoom(AppState& state);

// Whether the event system takes `name`: letters and digits (Unicode ones included), "-", "/", ":"
// and "_" only.
bool is_valid_event_name(std::string_view name);

// Sends "tw:app/{name}" (the name trimmed) with the payload to every window.
Result<void> broadcast_app_event(std::string name, Json payload, App& app);

}  // namespace vantrel::shell
