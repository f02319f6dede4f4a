#include "shell/settings_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "context/config.hpp"
#include "core/json/reader.hpp"
#include "core/json/values.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/launch_at_login.hpp"
#include "shell/indented_json.hpp"
#include "shell/log.hpp"

namespace vantrel::shell {

namespace fs = std::filesystem;

namespace {

fs::path in(const fs::path& folder, std::string_view name) {
  return folder / std::string(name);
}

// Both files are small and rewritten whole: the temporary file and the rename mean a reader (or the
// next start after a crash) sees either the old content or the new one.
template <class R>
Result<void> write_record_file(const fs::path& data_folder, std::string_view name, const R& record,
                               mode_t mode) {
  if (auto made = platform::create_private_folder(data_folder); !made) return made;
  return platform::write_file_atomically(in(data_folder, name), indent_compact_json(records::to_text(record)),
                                         mode);
}

bool is_true(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

int64_t whole_number_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return 0;
  if (it->is_number_unsigned()) {
    const uint64_t u = it->get<uint64_t>();
    return u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(u) : 0;
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  return 0;
}

double zoom_member(const Json& object) {
  auto it = object.find("uiZoom");
  if (it == object.end() || !it->is_number()) return 1.0;
  return normalise_zoom(it->get<double>());
}

std::optional<platform::LaunchAtLogin> default_launch_entry(std::string& error) {
  const auto& identity = context::built_in_config().identity;
  auto folder = platform::autostart_folder(platform::process_environment());
  if (!folder) {
    error = folder.error().message;
    return std::nullopt;
  }
  auto program = platform::program_folder();
  if (!program) {
    error = program.error().message;
    return std::nullopt;
  }
  // The entry starts the desktop program in the program folder: the command runner, when it
  // switches the setting on, must not name itself, and an update swapped in under the folder's name
  // is the one started.
  return platform::LaunchAtLogin(*folder, identity.identifier, std::string(identity.product_name),
                                 *program / std::string(identity.main_binary_name));
}

}  // namespace

Result<void> sync_launch_at_login(App& app, bool wanted) {
  std::optional<platform::LaunchAtLogin> fallback;
  const platform::LaunchAtLogin* entry = app.try_state<platform::LaunchAtLogin>();
  if (entry == nullptr) {
    std::string error;
    fallback = default_launch_entry(error);
    if (!fallback) return fail(error);
    entry = &*fallback;
  }
  if (!wanted) {
    auto enabled = entry->is_enabled();
    if (!enabled) return fail(enabled.error().message);
    return *enabled ? entry->disable() : Result<void>{};
  }
  // An entry that an older build wrote for another executable (the command runner, or a folder the
  // program has left) starts the wrong thing at login: it is written anew.
  auto current = entry->is_current();
  if (!current) return fail(current.error().message);
  return *current ? Result<void>{} : entry->enable();
}

double normalise_zoom(double factor) {
  if (!std::isfinite(factor)) return 1.0;
  const double limited = std::clamp(factor, 0.5, 2.0);
  return std::round(limited * 20.0) / 20.0;
}

Result<records::Settings> load_settings(const fs::path& data_folder) {
  const fs::path path = in(data_folder, kSettingsFile);
  auto content = platform::read_file(path);
  if (!content) {
    // Not read is not ill-formed: no right to it, no descriptor left, an I/O error or something else
    // in its place says nothing of what the file holds. It stays where it is, and the next start
    // reads it again.
    log::warn(fmt::format("settings.json could not be read, using defaults: {}", content.error().message));
    return fail(std::move(content.error().message));
  }
  if (!*content) return records::Settings{};
  auto settings = records::from_text<records::Settings>(**content);
  if (!settings) {
    log::warn(fmt::format("settings.json did not parse, using defaults: {}", settings.error().message));
    set_aside_settings_file(data_folder, path);
    return records::Settings{};
  }
  return *settings;
}

Result<void> save_settings(const fs::path& data_folder, const records::Settings& settings) {
  return write_record_file(data_folder, kSettingsFile, settings, platform::kSharedFile);
}

void set_aside_settings_file(const fs::path& data_folder, const fs::path& settings_path) {
  std::error_code ec;
  fs::rename(settings_path, in(data_folder, kSettingsSetAside), ec);
  if (ec)
    log::warn(
        fmt::format("settings.json could not be set aside: {}", platform::system_error_text(ec.value())));
}

std::optional<records::ReceiptWatermark> parse_receipt_watermark(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto guid = value.find("guid");
  auto posted = value.find("posted");
  if (guid == value.end() || !guid->is_string() || guid->get_ref<const std::string&>().empty())
    return std::nullopt;
  if (posted == value.end() || !posted->is_string()) return std::nullopt;
  return records::ReceiptWatermark{guid->get<std::string>(), posted->get<std::string>()};
}

namespace {

// What state.json's text holds; nothing when it is not a JSON object.
std::optional<StateFile> state_from_text(const std::string& content) {
  auto parsed = json::parse(content);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& object = *parsed;

  StateFile state;
  state.email = json::str_field_or_empty(object, "email");
  state.chatdb_cursor = whole_number_member(object, "chatdbCursor");
  // An older build recorded the first run as `termsAccepted`; it is read, never written.
  state.setup_done = is_true(object, "setupDone") || is_true(object, "termsAccepted");
  state.last_identity = json::str_field_or_empty(object, "lastIdentity");
  state.rail_id = json::str_field_or_empty(object, "railID");
  if (auto it = object.find("receiptWatermarks"); it != object.end() && it->is_array()) {
    for (const Json& element : *it) {
      if (auto entry = parse_receipt_watermark(element))
        state.receipt_watermarks.push_back(std::move(*entry));
    }
  }
  state.ui_zoom = zoom_member(object);
  return state;
}

}  // namespace

Result<StateFile> load_state_file(const fs::path& data_folder) {
  auto content = platform::read_file(in(data_folder, kStateFile));
  if (!content) return fail(std::move(content.error().message));
  if (!*content) return StateFile{};
  return state_from_text(**content).value_or(StateFile{});
}

Result<void> save_state_file(const fs::path& data_folder, const StateFile& state, StateAccount account) {
  const fs::path path = in(data_folder, kStateFile);
  const platform::UniqueFd turn = platform::take_write_turn(path);
  StateFile written = state;
  if (account == StateAccount::as_the_file_holds) {
    take_account(written, {});
    // Only a folder without a session record keeps the account an earlier build wrote here: once there
    // is one, it holds who the session is, and no copy stays to tell otherwise. A file that is missing,
    // could not be read or is no object names none.
    std::error_code ec;
    if (!fs::exists(in(data_folder, kSessionSecretsFile), ec) || ec) {
      if (auto content = platform::read_file(path); content && *content) {
        if (auto held = state_from_text(**content)) take_account(written, account_of(*held));
      }
    }
  }
  // An earlier build's file may hold an e-mail address.
  return write_record_file(data_folder, kStateFile, written, platform::kOwnerOnlyFile);
}

Failure kept_as_it_was(std::string_view cause) {
  return Failure{fmt::format("it could not be read at start ({}), so it is kept as it was", cause)};
}

std::string failure_clause(const Failure& cause) {
  std::string why = cause.message;
  if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z') why[0] = static_cast<char>(why[0] + 32);
  return why;
}

std::string unsaved_sentence(std::string_view applied, std::string_view file, const Failure& cause) {
  return fmt::format("{} but could not be saved to {}: {}.", applied, file, failure_clause(cause));
}

}  // namespace vantrel::shell
