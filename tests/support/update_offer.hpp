#pragma once

// An update offered by a fake platform at /latest.json, and the settings of an updater that asks it.

#include <filesystem>
#include <string>

#include "core/base64.hpp"
#include "core/json.hpp"
#include "shell/updater.hpp"
#include "support/fake_platform.hpp"
#include "support/minisign_signer.hpp"

namespace vantrel::testing {

// An updater's settings for version 1.3.65 in `folder`, offered what `fake` serves at /latest.json
// and trusting `signer`.
inline shell::updater::Settings update_settings(const FakePlatform& fake, const MinisignSigner& signer,
                                                const std::filesystem::path& folder) {
  shell::updater::Settings settings;
  settings.endpoints = {fake.base_url() + "/latest.json"};
  settings.pubkey = signer.public_key_base64();
  settings.current_version = "1.3.65";
  settings.program_folder = folder;
  settings.allow_http = true;
  return settings;
}

// Serves at /latest.json the manifest that offers `package`, signed by `signer` as the 1.4.0 release,
// at `path` of `fake`.
inline void offer_update(FakePlatform& fake, const MinisignSigner& signer, const std::string& package,
                         const std::string& path) {
  const std::string signature = signer.sign(package, minisign::Form::prehashed, "vantrel 1.4.0 linux-x86_64");
  const Json manifest = {
      {"version", "1.4.0"},
      {"platforms", {{"linux-x86_64", {{"url", fake.base_url() + path}, {"signature", encode_base64(signature)}}}}}};
  fake.on("GET", "/latest.json").reply(200, manifest.dump());
}

}  // namespace vantrel::testing
