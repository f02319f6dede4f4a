#pragma once

// The Zoom and Twilio integration settings as the comms settings page shows them, built from the
// platform's answers with fixed defaults. No secret's value is ever copied: for each secret the page
// learns only whether one is set.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "records/engine.hpp"

namespace vantrel::features::conversations {

struct ZoomConfig {
  bool connected = false;
  std::string account_name;
  std::string owner_email;
  std::optional<std::string> connected_at;
  std::optional<std::string> updated_at;
  bool sync_calls = true;
  bool sync_sms = true;
  bool auto_resolve_entities = true;
  bool ai_summary_enabled = true;
};
VANTREL_RECORD(ZoomConfig, "ZoomConfig", field("connected", &R::connected), field("account_name", &R::account_name),
               field("owner_email", &R::owner_email), field("connected_at", &R::connected_at),
               field("updated_at", &R::updated_at), field("sync_calls", &R::sync_calls),
               field("sync_sms", &R::sync_sms), field("auto_resolve_entities", &R::auto_resolve_entities),
               field("ai_summary_enabled", &R::ai_summary_enabled))

struct TwilioConfig {
  bool enabled = false;
  std::string account_sid;
  std::string api_key_sid;
  std::string from_number;
  std::string messaging_service_sid;
  std::vector<std::string> phone_numbers;
  uint64_t max_retries = 0;
  uint64_t timeout_secs = 0;
  bool has_auth_token = false;
  bool has_api_key_secret = false;
};
VANTREL_RECORD(TwilioConfig, "TwilioConfig", field("enabled", &R::enabled), field("account_sid", &R::account_sid),
               field("api_key_sid", &R::api_key_sid), field("from_number", &R::from_number),
               field("messaging_service_sid", &R::messaging_service_sid),
               field("phone_numbers", &R::phone_numbers), field("max_retries", &R::max_retries),
               field("timeout_secs", &R::timeout_secs), field("has_auth_token", &R::has_auth_token),
               field("has_api_key_secret", &R::has_api_key_secret))

// What a Zoom save sends: only the switches the patch gives as booleans, and the saved sending number
// carried over; written in this order.
struct ZoomSettingsPatch {
  std::optional<bool> sync_calls;
  std::optional<bool> sync_sms;
  std::optional<bool> auto_resolve_entities;
  std::optional<bool> ai_summary_enabled;
  std::optional<std::string> from_number;
};
VANTREL_RECORD(ZoomSettingsPatch, "ZoomSettingsPatch", field("sync_calls", &R::sync_calls).omit_none(),
               field("sync_sms", &R::sync_sms).omit_none(),
               field("auto_resolve_entities", &R::auto_resolve_entities).omit_none(),
               field("ai_summary_enabled", &R::ai_summary_enabled).omit_none(),
               field("from_number", &R::from_number).omit_none())

struct ZoomSettingsBody {
  ZoomSettingsPatch config;
};
VANTREL_RECORD(ZoomSettingsBody, "ZoomSettingsBody", field("config", &R::config))

// The Zoom status (its `connected` and `grant`) merged with the settings (`updatedAt` and the four
// switches of `config`); a switch is off only when the settings say false. No settings: every switch on.
ZoomConfig zoom_config_from_answers(const Json& status, const std::optional<Json>& settings);

// The Twilio settings, or none: `status` "connected" enables it, the identifiers of `config` are
// trimmed, and of `secrets` only each secret's `set` flag is read.
TwilioConfig twilio_config_from_answer(const std::optional<Json>& settings);

// The saved `config`.`from_number`, trimmed; "" without one.
std::string zoom_from_number(const std::optional<Json>& settings);
ZoomSettingsBody zoom_save_body(const std::optional<Json>& saved, const Json& patch);
// {config, secrets?, connected?}: the saved `config` with the patch's trimmed texts written over it
// (`api_key_sid` stored as `api_sid`); a secret only when it is not blank, so a stored one is never
// cleared by an empty field.
Json twilio_save_body(const std::optional<Json>& saved, const Json& patch);

}  // namespace vantrel::features::conversations

VANTREL_RECORD_EXTERN(vantrel::features::conversations::ZoomConfig)
VANTREL_RECORD_EXTERN(vantrel::features::conversations::TwilioConfig)
VANTREL_RECORD_EXTERN(vantrel::features::conversations::ZoomSettingsPatch)
VANTREL_RECORD_EXTERN(vantrel::features::conversations::ZoomSettingsBody)
