/*
 * Builds the owner key and keeps the saved phone and the computer's enrollment as JSON text in the
 * system credential store. Loads and saves meet in the read and write credential functions, which
 * turn a key into an entry name and store failures into sentences for the user. What comes back is
 * checked again before use, including that the owner inside the record is the one asked for. An
 * absent entry is a success holding no value, distinct from an entry that cannot be read.
 */
#include "features/phone/store.hpp"

#include <sodium.h>

#include <fmt/format.h>

#include "api/token_store.hpp"
#include "context/config.hpp"
#include "core/json/reader.hpp"
#include "core/json/write.hpp"

namespace vantrel::features::phone {
namespace {

// In bytes, for one stored value: 2560 is accepted, while 2561 is refused before the store is
// asked to set it.
constexpr size_t kEntryLimit = 2560;
constexpr std::string_view kCannotOpen = "Could not open secure phone storage.";

// sodium_memzero is not optimised away as a plain memset before destruction could be. The string
// keeps its length and holds zero bytes afterwards.
void wipe(std::string& text) {
  sodium_memzero(text.data(), text.size());
}

std::string random_hex(size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  // sodium_bin2hex also writes a terminating NUL, hence the extra byte that pop_back removes. For
  // 16 bytes the buffer is 33 long and the result has 32 characters, the length read_enrollment
  // expects.
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  hex.pop_back();
  wipe(raw);
  return hex;
}

bool is_lower_hex(std::string_view text, size_t length) {
  if (text.size() != length) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Rejects unknown keys but not missing ones; an empty object passes.
bool only_keys(const Json& object, std::initializer_list<std::string_view> keys) {
  if (!object.is_object()) return false;
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (const auto k : keys) known = known || key == k;
    if (!known) return false;
  }
  return true;
}

// A stored saved phone is read strictly: an unknown key in it or in its profile makes it invalid.
bool strictly_saved(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return false;
  // The order matters: the profile is looked up only after the value is known to be an object that
  // contains it.
  bool ok = only_keys(*value, {"owner", "line", "profile"}) && value->contains("profile") &&
            only_keys((*value)["profile"], {"user", "domain", "authUser", "password", "proxy"});
  // The parsed tree holds its own copy of the password, which is wiped even when the key check has
  // failed.
  if (value->contains("profile") && (*value)["profile"].contains("password") &&
      (*value)["profile"]["password"].is_string()) {
    wipe((*value)["profile"]["password"].get_ref<std::string&>());
  }
  return ok;
}

}  // namespace

Result<std::string> check_workspace_owner(std::string_view service_url,
                                          std::optional<std::pair<int64_t, int64_t>> identity) {
  // A zero id counts as not loaded yet, just like an absent identity.
  if (!identity || identity->first == 0 || identity->second == 0)
    return fail("Your workspace identity is still loading. Try again shortly.");
  if (service_url.empty()) return fail("Your workspace service is unavailable.");
  // Written by hand without spaces, for example ["svc",7,3]. The text is compared exactly and
  // becomes part of entry names, so a change in its form would leave existing entries unreachable.
  std::string key = "[";
  json::append_string(key, service_url);
  key += ',';
  json::append_int(key, identity->first);
  key += ',';
  json::append_int(key, identity->second);
  key += ']';
  return key;
}

std::string phone_entry_name(std::string_view key) {
  return fmt::format("{}.{}.native-phone.v1", key, context::built_in_config().identity.identifier);
}

Result<std::optional<std::string>> read_phone_credential(std::string_view key) {
  const std::string name = phone_entry_name(key);
  auto store = api::keychain_entry(name);
  if (!store) return fail(std::string(kCannotOpen));
  auto bytes = (*store)->get(name);
  if (!bytes) return fail("Your saved phone could not be unlocked. Unlock the system credential store, then retry.");
  return std::move(*bytes);
}

Result<void> write_phone_credential(std::string_view key, std::string_view bytes) {
  const std::string name = phone_entry_name(key);
  auto store = api::keychain_entry(name);
  if (!store) return fail(std::string(kCannotOpen));
  if (bytes.size() > kEntryLimit) return fail("The saved phone setup is too large.");
  if (!(*store)->set(name, bytes)) return fail("Could not save your phone in the system credential store.");
  return {};
}

// Removes one entry only. Called with the bare owner key it deletes the saved phone, while the
// enrollment entries under the central keys remain.
Result<void> remove_phone_credential(std::string_view key) {
  const std::string name = phone_entry_name(key);
  auto store = api::keychain_entry(name);
  if (!store) return fail(std::string(kCannotOpen));
  if (!(*store)->remove(name))
    return fail("Could not remove the saved phone. Unlock the system credential store and try again.");
  return {};
}

Result<std::optional<Saved>> load_saved_phone(std::string_view owner) {
  auto bytes = read_phone_credential(owner);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::optional<Saved>();
  std::string text = std::move(**bytes);
  auto saved = records::from_text<Saved>(text);
  // Runs before the wipe because it parses the raw text a second time; it is skipped if the record
  // itself could not be read.
  const bool strict = saved && strictly_saved(text);
  wipe(text);
  if (!saved || !strict) {
    if (saved) wipe(saved->profile.password);
    return fail("Your saved phone setup is invalid. Remove it and connect the device again.");
  }
  if (saved->owner != owner) return fail("The saved phone belongs to another workspace or user.");
  if (auto ok = check_sip_fields(saved->profile); !ok) return std::unexpected(ok.error());
  // The line is held to the same rule as the value of a "call" command.
  if (auto ok = check_phone_command("call", saved->line); !ok) return std::unexpected(ok.error());
  return std::optional<Saved>(std::move(*saved));
}

Result<void> save_saved_phone(const Saved& saved) {
  std::string text = records::to_text(saved);
  auto written = write_phone_credential(saved.owner, text);
  // Wiped whether or not the write succeeded; the result carries no part of the text.
  wipe(text);
  return written;
}

bool is_line_source(std::string_view source) {
  return source == "connected" || source == "managed";
}

Enrollment new_enrollment(std::string_view owner, std::string_view line_id, std::string_view source) {
  return Enrollment{std::string(owner), random_hex(16), random_hex(32), std::string(line_id), std::string(source),
                    false};
}

// For owner ["svc",7,3] this gives ["svc",7,3]:central, which cannot collide with the bare key of
// the saved phone.
std::string central_key(std::string_view owner) {
  return fmt::format("{}:central", owner);
}

// For example, source "managed" and line "12" give ["svc",7,3]:central:managed:12, so each line
// keeps its own entry.
std::string line_key(std::string_view owner, std::string_view source, std::string_view line_id) {
  return fmt::format("{}:central:{}:{}", owner, source, line_id);
}

// The enabled flag is not examined, so a disabled enrollment is returned like any other and the
// caller must look at it.
Result<std::optional<Enrollment>> read_enrollment(std::string_view owner, std::string_view key) {
  auto bytes = read_phone_credential(key);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::optional<Enrollment>();
  std::string text = std::move(**bytes);
  auto enrollment = records::from_text<Enrollment>(text);
  wipe(text);
  if (!enrollment) return fail("Your computer activation could not be read. Contact support.");
  // The lengths count hex characters: 32 for the 16-byte installation and 64 for the 32-byte
  // proof. The line id must have 1 to 128 bytes.
  const bool valid = enrollment->owner == owner && is_lower_hex(enrollment->installation, 32) &&
                     is_lower_hex(enrollment->proof, 64) && !enrollment->line_id.empty() &&
                     enrollment->line_id.size() <= 128 && is_line_source(enrollment->source);
  if (!valid) {
    wipe(enrollment->proof);
    return fail("Your computer activation does not match this workspace.");
  }
  return std::optional<Enrollment>(std::move(*enrollment));
}

Result<std::optional<Enrollment>> load_current_enrollment(std::string_view owner) {
  return read_enrollment(owner, central_key(owner));
}

Result<void> write_enrollment(std::string_view key, const Enrollment& enrollment) {
  std::string text = records::to_text(enrollment);
  auto written = write_phone_credential(key, text);
  wipe(text);
  return written;
}

Result<void> save_enrollment(const Enrollment& enrollment) {
  // The central entry, which load_current_enrollment reads, changes only after the line entry is
  // stored. If the first write fails, the current enrollment stays as it was.
  if (auto ok = write_enrollment(line_key(enrollment.owner, enrollment.source, enrollment.line_id), enrollment); !ok)
    return ok;
  return write_enrollment(central_key(enrollment.owner), enrollment);
}

Result<void> disable_current_enrollment(std::string_view owner) {
  auto current = load_current_enrollment(owner);
  if (!current) return std::unexpected(current.error());
  // Nothing enrolled counts as success, so forgetting a phone that was never activated can
  // continue.
  if (!*current) return {};
  (*current)->enabled = false;
  // Both entries are rewritten with the same installation and proof, so the proof can be wiped
  // only after this call.
  auto saved = save_enrollment(**current);
  wipe((*current)->proof);
  return saved;
}

}  // namespace vantrel::features::phone
