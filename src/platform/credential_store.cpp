#include "platform/credential_store.hpp"

#include "platform/claimed_folder.hpp"

namespace vantrel::platform {

CredentialStoreChoice open_credential_store(const std::filesystem::path& data_folder,
                                            std::string_view service, std::chrono::milliseconds timeout) {
  auto answered = probe_secret_service(timeout);
  if (answered) return {std::make_unique<SecretServiceStore>(std::string(service)), std::nullopt};
  auto store = std::make_unique<FileCredentialStore>(data_folder, service);
  std::string warning = "secrets: no Secret Service (" + answered.error().message +
                        "); keeping them in owner-only files in " + known_path(store->folder()).string();
  if (answered.error().may_hold_entries) store->stand_in_for(answered.error().message);
  return {std::move(store), std::move(warning)};
}

}  // namespace vantrel::platform
