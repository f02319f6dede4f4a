/*
 * Steps the one zoom factor that the app state remembers, and passes named events on to the
 * windows. A step is worked out, normalised, stored and saved under one hold of the state lock, so
 * two steps cannot start from the same factor. The events go out through the app without that
 * lock.
 */
#include "shell/zoom.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "core/json/write.hpp"
#include "core/text.hpp"
#include "shell/settings_files.hpp"

namespace vantrel::shell {

namespace {

constexpr double kZoomStep = 0.05;
constexpr std::string_view kBadEventName =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// Letters go by the Unicode Alphabetic property and numbers by general category, so "é" and "½"
// pass as well as "a" and "7".
bool is_alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

Result<double> step_ui_zoom(std::string step, App& app) {
  double factor = 1.0;
  Result<void> saved;
  catch_up_with_the_folder(app);
  {
    auto state = lock_state(app);
    double candidate;
    if (step == "reset") {
      candidate = 1.0;
    } else if (step == "out") {
      candidate = state->remembered.ui_zoom - kZoomStep;
    } else if (step == "in") {
      candidate = state->remembered.ui_zoom + kZoomStep;
    } else {
      std::string quoted;
      json::append_string(quoted, step);
      return fail(quoted + " is not a zoom step");
    }
    factor = normalise_zoom(candidate);
    // Saved even when nothing changed, so the file always matches what the windows were told.
    state->remembered.ui_zoom = factor;
    saved = save_app_state(state);
  }
  // Sent before the outcome of the save is looked at: when the file cannot be written the new
  // factor still applies, and the caller gets an error that says so.
  app.emit("tw:ui-zoom", Json(factor));
  if (!saved) return fail(unsaved_sentence("The zoom applies now", kStateFile, saved.error()));
  return factor;
}

double ui_zoom(AppState& state) {
  return state.lock()->remembered.ui_zoom;
}

bool is_valid_event_name(std::string_view name) {
  for (size_t i = 0; i < name.size();) {
    const auto step = text::decode_utf8(name, i);
    if (!step.valid) return false;
    const char32_t c = step.value;
    if (!(c == '-' || c == '/' || c == ':' || c == '_' || is_alphanumeric(c))) return false;
    i += step.length;
  }
  return true;
}

Result<void> broadcast_app_event(std::string name, Json payload, App& app) {
  const std::string trimmed(text::trim_white_space(name));
  if (trimmed.empty()) return fail("an app event needs a name");
  // The check covers the prefixed name, exactly the text that is emitted.
  const std::string event = "tw:app/" + trimmed;
  if (!is_valid_event_name(event)) return fail(fmt::format("broadcast {}: {}", trimmed, kBadEventName));
  app.emit(event, payload);
  return {};
}

}  // namespace vantrel::shell
