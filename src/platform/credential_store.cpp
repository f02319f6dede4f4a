/*
 * Chooses where secrets are kept and gives the stores' shared calls their plain error form.
 * Opening probes the Secret Service once and falls back to files in the data folder when the probe
 * fails.
 */
#include "platform/credential_store.hpp"

#include "platform/claimed_folder.hpp"

namespace vantrel::platform {

// An embedded zero byte is ruled out because a C string would end there and lose the rest.
bool is_secret_text(std::string_view secret) {
  return !secret.empty() && secret.find('\0') == std::string_view::npos;
}

Result<std::optional<std::string>> CredentialStore::get(std::string_view name) {
  // Only the failure's message is passed on; an empty optional is a success and goes through as it
  // is.
  auto secret = read(name);
  if (!secret) return fail(std::move(secret.error().message));
  return std::move(*secret);
}

Result<void> CredentialStore::set(std::string_view name, std::string_view secret) {
  auto written = write(name, secret);
  if (!written) return fail(std::move(written.error().message));
  return {};
}

Result<void> CredentialStore::remove(std::string_view name) {
  auto erased = erase(name);
  if (!erased) return fail(std::move(erased.error().message));
  return {};
}

CredentialStoreChoice open_credential_store(const std::filesystem::path& data_folder,
                                            std::string_view service, std::chrono::milliseconds timeout) {
  auto answered = probe_secret_service(timeout);
  if (answered)
    return {std::make_unique<SecretServiceStore>(std::string(service)), std::nullopt, std::nullopt};
  auto store = std::make_unique<FileCredentialStore>(data_folder, service);
  std::string warning = "secrets: no Secret Service (" + answered.error().message +
                        "); keeping them in owner-only files in " + known_path(store->folder()).string();
  // The failure is copied here because the return below moves the original into the answer.
  if (answered.error().may_hold_entries)
    store->stand_in_for(CredentialFailure{answered.error().fault, answered.error().message});
  return {std::move(store), std::move(warning), std::move(answered.error())};
}

}  // namespace vantrel::platform
