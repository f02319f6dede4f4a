// The session's token files in the data folder.

#include <system_error>

#include "api/secrets/internal.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"

namespace vantrel::api {

namespace fs = std::filesystem;
using secrets::in;

// Fails only when the read itself fails; a missing, blank or non-UTF-8 file is a success that
// holds no token. "abc\n" gives "abc".
Result<std::optional<std::string>> read_token_file_checked(const fs::path& path) {
  auto content = platform::read_file(path);
  if (!content) return fail(std::move(content.error().message));
  if (!*content) return std::optional<std::string>();
  const std::string& bytes = **content;
  if (text::first_invalid_utf8(bytes) != std::string_view::npos) return std::optional<std::string>();
  const std::string_view trimmed = text::trim_white_space(bytes);
  if (trimmed.empty()) return std::optional<std::string>();
  // Copies the text out, since `trimmed` only points into `content`, which ends with this call.
  return std::optional<std::string>(trimmed);
}

// Folds a failed read into "no token"; a caller that must tell the two apart needs the checked
// form.
std::optional<std::string> read_token_file(const fs::path& path) {
  auto token = read_token_file_checked(path);
  if (!token) return std::nullopt;
  return std::move(*token);
}

// The folder is made first, and a failure there returns before anything is written. `locked` is
// passed on untouched to the atomic write.
Result<void> write_token_file(const fs::path& data_folder, const fs::path& path, std::string_view text,
                              platform::UniqueFd* locked) {
  if (auto made = platform::create_private_folder(data_folder); !made) return made;
  return platform::write_file_atomically(path, text, platform::kOwnerOnlyFile, locked);
}

// Touches the file alone: the session record that names the token's place is left as it was.
Result<void> write_crm_refresh_token(const fs::path& data_folder, std::string_view token) {
  return write_token_file(data_folder, in(data_folder, kCrmRefreshTokenFile), token);
}

void remove_app_refresh_token(const fs::path& data_folder) {
  (void)platform::remove_file(in(data_folder, kAppRefreshTokenFile));
}

void remove_device_token(const fs::path& data_folder) {
  (void)platform::remove_file(in(data_folder, kDeviceTokenFile));
}

void remove_crm_refresh_token(const fs::path& data_folder) {
  (void)platform::remove_file(in(data_folder, kCrmRefreshTokenFile));
}

std::vector<std::string_view> token_files_left(const fs::path& data_folder) {
  std::vector<std::string_view> left;
  for (auto name : {kDeviceTokenFile, kAppRefreshTokenFile, kCrmRefreshTokenFile}) {
    std::error_code ec;
    const auto status = fs::symlink_status(in(data_folder, name), ec);
    // A failed lookup yields a type other than not_found, so a file whose absence can't be
    // confirmed is listed too, as is a dangling link.
    if (status.type() != fs::file_type::not_found) left.push_back(name);
  }
  return left;
}

// Best effort: errors end in `ec` and are dropped, so part of the folder may remain.
void remove_cache_dir(const fs::path& data_folder) {
  std::error_code ec;
  fs::remove_all(in(data_folder, kCacheFolder), ec);
}

}  // namespace vantrel::api
