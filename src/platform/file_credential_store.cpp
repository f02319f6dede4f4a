#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/claimed_folder.hpp"
#include "platform/credential_store.hpp"
#include "platform/files.hpp"

namespace vantrel::platform {
namespace {

// Longest encoded name kept as it is; longer ones are replaced by a digest so that every entry
// fits the file-name limit together with the temporary-file suffix of the atomic write.
constexpr size_t kLongestPlainName = 120;

bool kept_as_is(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

// A file name for an entry or service name: letters, digits, "-", "_" and "." stay; every other
// byte becomes %XX, and so does a leading ".", so a name is never ".", "..", hidden (the atomic
// write's temporary files are hidden) or a path. A name too long for a file becomes "~" and its
// SHA-256; "~" never appears in an encoded name, so the two forms cannot meet.
std::string file_name_for(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (kept_as_is(c) && !(i == 0 && c == '.')) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0xF];
    }
  }
  if (encoded.empty()) return "%";
  if (encoded.size() <= kLongestPlainName) return encoded;

  [[maybe_unused]] static const int sodium_ready = sodium_init();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(name.data()), name.size());
  std::string hashed = "~";
  for (unsigned char byte : digest) {
    hashed += kHex[byte >> 4];
    hashed += kHex[byte & 0xF];
  }
  return hashed;
}

bool upper_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Whether file_name_for can give this name: only such files are the store's own.
bool is_entry_file_name(std::string_view name) {
  if (name.starts_with('~'))
    return name.size() == 1 + 2 * crypto_hash_sha256_BYTES &&
           std::all_of(name.begin() + 1, name.end(), upper_hex);
  if (name == "%") return true;  // the empty name's
  if (name.empty() || name.size() > kLongestPlainName || name[0] == '.') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (kept_as_is(static_cast<unsigned char>(name[i]))) continue;
    if (name[i] != '%' || i + 2 >= name.size() || !upper_hex(name[i + 1]) || !upper_hex(name[i + 2]))
      return false;
    i += 2;
  }
  return true;
}

constexpr std::string_view kStoresFolder = "credentials";

std::filesystem::path stores_folder(const std::filesystem::path& data_folder) {
  return data_folder / kStoresFolder;
}

Result<void> create_owner_only_folder(const std::filesystem::path& folder) {
  if (auto created = create_private_folder(folder); !created) return created;
  // A folder left by an older run or made by hand may be readable by others; entries must not be.
  if (::chmod(folder.c_str(), kOwnerOnlyFolder) != 0) return fail(system_error_text(errno));
  return {};
}

}  // namespace

FileCredentialStore::FileCredentialStore(const std::filesystem::path& data_folder, std::string_view service)
    : folder_(stores_folder(data_folder) / file_name_for(service)) {}

int FileCredentialStore::remove_abandoned_writes(int data_folder) {
  // Each folder is opened below the one before, never through a link: a "credentials" or service
  // folder that is a link to somewhere else is not the store's and is left alone.
  const UniqueFd stores = open_folder_in(data_folder, std::string(kStoresFolder));
  if (!stores) return 0;
  int removed = 0;
  for (const std::string& name : folder_names(stores.get())) {
    if (const UniqueFd service = open_folder_in(stores.get(), name))
      removed += remove_abandoned_temporary_files(service.get(), is_entry_file_name);
  }
  return removed;
}

std::filesystem::path FileCredentialStore::entry_path(std::string_view name) const {
  return folder_ / file_name_for(name);
}

CredentialResult<std::optional<std::string>> FileCredentialStore::read(std::string_view name) {
  auto held = read_file(entry_path(name));
  if (!held)
    return std::unexpected(CredentialFailure{CredentialFault::unreadable, std::move(held.error().message)});
  if (!*held) {
    if (unanswered_) return std::unexpected(*unanswered_);
    return std::optional<std::string>{};
  }
  if (!is_secret_text(**held))
    return std::unexpected(
        CredentialFailure{CredentialFault::unreadable, "The entry is empty or holds a NUL byte"});
  return std::move(*held);
}

CredentialResult<void> FileCredentialStore::write(std::string_view name, std::string_view secret) {
  auto refused = [](std::string message) {
    return std::unexpected(CredentialFailure{CredentialFault::refused, std::move(message)});
  };
  if (!is_secret_text(secret)) return refused("An empty secret, or one holding a NUL byte, is not stored");
  for (const auto& folder : {folder_.parent_path(), folder_}) {
    if (auto created = create_owner_only_folder(folder); !created) {
      // No folder can be made in a claimed data folder that was removed; the failure says so.
      if (auto removed = claimed_folder_removed(folder)) return refused(std::move(*removed));
      return refused(std::move(created.error().message));
    }
  }
  if (auto written = write_file_atomically(entry_path(name), secret, kOwnerOnlyFile); !written)
    return refused(std::move(written.error().message));
  return {};
}

CredentialResult<void> FileCredentialStore::erase(std::string_view name) {
  if (auto removed = remove_file(entry_path(name)); !removed)
    return std::unexpected(CredentialFailure{CredentialFault::refused, std::move(removed.error().message)});
  return {};
}

}  // namespace vantrel::platform
