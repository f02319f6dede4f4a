#include "shell/diagnostics.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include <mutex>
#include <string_view>
#include <utility>
#include <system_error>
#include <vector>

#include "context/config.hpp"
#include "core/json/write.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/machine.hpp"
#include "records/engine.hpp"
#include "shell/indented_json.hpp"
#include "shell/log.hpp"

namespace vantrel::shell {

namespace fs = std::filesystem;

namespace {

#ifdef VANTREL_BUILD_COMMIT
constexpr std::string_view kBuildCommit = VANTREL_BUILD_COMMIT;
#else
constexpr std::string_view kBuildCommit = "not recorded by this build";
#endif
constexpr size_t kTailLines = 300;

struct DiagnosticsExport {
  std::string exported_at;
  std::string app_version;
  std::string build_commit;
  std::string bundle_id;
  std::string os;
  std::string arch;
  std::string machine;
  Json client;
  std::vector<std::string> log_tail;
};
VANTREL_RECORD(DiagnosticsExport, "DiagnosticsExport", field("exportedAt", &R::exported_at),
               field("appVersion", &R::app_version), field("buildCommit", &R::build_commit),
               field("bundleId", &R::bundle_id), field("os", &R::os), field("arch", &R::arch),
               field("machine", &R::machine), field("client", &R::client), field("logTail", &R::log_tail))

std::mutex revealer_mutex;  // guards the_revealer
FileRevealer the_revealer;

// The freedesktop file-manager interface selects the file in its folder; file managers that
// implement it (Nautilus, Dolphin, Nemo, Thunar) answer on the session bus.
Result<void> reveal_over_session_bus(const fs::path& file) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string text = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    return fail(text);
  }
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri ? uri : "");
  g_free(uri);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    std::string text = error ? error->message : "the file manager did not answer";
    if (error) g_error_free(error);
    return fail(text);
  }
  g_variant_unref(reply);
  return {};
}

Result<void> reveal(const fs::path& file) {
  FileRevealer revealer;
  {
    std::lock_guard lock(revealer_mutex);
    revealer = the_revealer;
  }
  return revealer ? revealer(file) : reveal_over_session_bus(file);
}

Result<fs::path> diagnostics_folder() {
  if (auto open = log::current_dir()) return *open;
  auto folder =
      platform::log_folder(platform::process_environment(), context::built_in_config().identity.identifier);
  if (!folder)
    return fail(
        fmt::format("Could not find the log folder to write diagnostics into: {}", folder.error().message));
  return *folder;
}

}  // namespace

void set_file_revealer(FileRevealer revealer) {
  std::lock_guard lock(revealer_mutex);
  the_revealer = std::move(revealer);
}

std::string diagnostics_file_name(int64_t unix_millis) {
  std::string stamp = log::utc_timestamp_text(unix_millis);
  stamp = stamp.substr(0, stamp.find('.'));
  for (char& c : stamp)
    if (c == ':') c = '-';
  return fmt::format("diagnostics-{}Z.json", stamp);
}

namespace {

constexpr std::string_view kMasked = "[redacted]";

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// The words of a key in any style ("refreshToken", "refresh_token", "REFRESH-TOKEN", "APIKey"), lower
// case: a new word begins after a separator, at a capital after a small letter or digit, and at the
// last capital of a run of capitals followed by a small letter.
std::vector<std::string> key_words(std::string_view key) {
  std::vector<std::string> words;
  std::string word;
  const auto is_upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  const auto is_lower = [](char c) { return c >= 'a' && c <= 'z'; };
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (!is_ascii_alnum(c)) {
      if (!word.empty()) words.push_back(std::exchange(word, {}));
      continue;
    }
    const bool boundary = !word.empty() && is_upper(c) &&
                          (!is_upper(key[i - 1]) || (i + 1 < key.size() && is_lower(key[i + 1])));
    if (boundary) words.push_back(std::exchange(word, {}));
    word.push_back(ascii_lower(c));
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Whether a member's key says its value is a secret: it names a password, secret, token, key,
// credential or authorization, in any letter case or separator style.
bool key_names_a_secret(std::string_view key) {
  static constexpr std::string_view kInside[] = {"password", "passwd", "passphrase", "secret",
                                                 "token",    "credential", "authorization", "apikey"};
  static constexpr std::string_view kWords[] = {"key", "keys", "pwd"};
  std::string joined;
  for (const char c : key)
    if (is_ascii_alnum(c)) joined.push_back(ascii_lower(c));
  for (std::string_view inside : kInside)
    if (joined.find(inside) != std::string::npos) return true;
  for (const std::string& word : key_words(key))
    for (std::string_view w : kWords)
      if (word == w) return true;
  return false;
}

// Secrets the log's masking lets through because it judges a word by its mix of letters and digits:
// long runs of hex digits (hashes, hex-encoded tokens) of either case, and payment-style secret keys
// ("sk_live_...").
std::string mask_opaque_runs(std::string_view text) {
  static constexpr std::size_t kHexRun = 32;
  static constexpr std::string_view kKeyPrefixes[] = {"sk_live_", "sk_test_", "rk_live_", "rk_test_"};
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const bool starts_word = i == 0 || !(is_ascii_alnum(text[i - 1]) || text[i - 1] == '_');
    if (starts_word) {
      bool prefixed = false;
      for (std::string_view prefix : kKeyPrefixes) prefixed |= text.substr(i).starts_with(prefix);
      std::size_t end = i;
      if (prefixed) {
        end = i + 8;
        while (end < text.size() && (is_ascii_alnum(text[end]) || text[end] == '_')) ++end;
        if (end - i >= 16) {
          out += kMasked;
          i = end;
          continue;
        }
      }
      end = i;
      while (end < text.size() && is_hex_digit(text[end])) ++end;
      const bool ends_word = end == text.size() || !(is_ascii_alnum(text[end]) || text[end] == '_');
      if (end - i >= kHexRun && ends_word) {
        out += kMasked;
        i = end;
        continue;
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

std::string mask_text(std::string_view text) {
  return mask_opaque_runs(log::redact(text));
}

}  // namespace

Json mask_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return Json(mask_text(value.get_ref<const std::string&>()));
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: {
      // A number can be a phone number; it is judged by the text it is written as.
      const std::string text = json::write(value);
      std::string masked = mask_text(text);
      return masked == text ? value : Json(std::move(masked));
    }
    case Json::value_t::array: {
      Json out = Json::array();
      for (const Json& element : value) out.push_back(mask_json(element));
      return out;
    }
    case Json::value_t::object: {
      Json out = Json::object();
      for (const auto& [key, member] : value.items()) {
        // Under a key that names a secret, the whole value goes, whatever its shape; null and true or
        // false tell nothing.
        const bool hidden = key_names_a_secret(key) && !member.is_null() && !member.is_boolean();
        out[mask_text(key)] = hidden ? Json(std::string(kMasked)) : mask_json(member);
      }
      return out;
    }
    default:
      return value;
  }
}

Result<std::string> export_diagnostics(App&, Json client) {
  auto folder = diagnostics_folder();
  if (!folder) return fail(folder.error().message);
  const int64_t now = log::unix_millis_now();
  const auto& identity = context::built_in_config().identity;

  DiagnosticsExport document;
  document.exported_at = log::utc_timestamp_text(now);
  document.app_version = std::string(identity.version);
  document.build_commit = std::string(kBuildCommit);
  document.bundle_id = std::string(identity.identifier);
  document.os = "linux";
  document.arch = "x86_64";
  document.machine = mask_text(platform::machine_description());
  // Masked value by value rather than over the written text, so the file stays valid JSON.
  document.client = mask_json(client);
  for (std::string& line : log::read_tail(kTailLines)) document.log_tail.push_back(mask_text(line));
  const std::string text = indent_compact_json(records::to_text(document));

  if (auto made = platform::create_private_folder(*folder); !made)
    return fail(fmt::format("Could not create {}: {}", folder->string(), made.error().message));
  const fs::path file = *folder / diagnostics_file_name(now);
  // Masked, but still the user's own log: owner-only like the log itself.
  if (auto written = platform::write_file_atomically(file, text, platform::kOwnerOnlyFile); !written) {
    return fail(fmt::format("Could not write {}: {}", file.string(), written.error().message));
  }
  log::info(fmt::format("diagnostics exported to {}", file.string()));
  if (auto shown = reveal(file); !shown)
    log::warn(fmt::format("could not reveal the diagnostics file: {}", shown.error().message));
  return file.string();
}

}  // namespace vantrel::shell
