/*
 * Translates between the platform's settings answers and the records of the settings page, in both
 * directions. On reading, small lookup helpers turn a missing or wrongly typed member into none,
 * an empty text or a default, so a partial answer still yields a whole record. On saving, the
 * patch is combined with the settings read earlier, so a caller has to pass those in for the
 * stored values to be carried along. No state is kept between calls.
 */
#include "features/conversations/integration_settings.hpp"

#include <utility>

#include "core/json/values.hpp"
#include "core/text.hpp"

namespace vantrel::features::conversations {
namespace {

using json::member;

std::optional<std::string> text_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::string trimmed_member(const Json& object, std::string_view key) {
  return text::trimmed(text_member(object, key).value_or(""));
}

// Not the opposite of `is_false`: a missing value, null or the text "true" fails both tests. Which
// of the two a reader picks therefore decides the default of its field.
bool is_true(const Json* value) {
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

bool is_false(const Json* value) {
  return value != nullptr && value->is_boolean() && !value->get<bool>();
}

// A null value bound in place of a missing nested member, so that field lookups need no branch of
// their own. It relies on `member` finding nothing in a value that is not an object.
const Json kNothing;

}  // namespace

ZoomConfig zoom_config_from_answers(const Json& status, const std::optional<Json>& settings) {
  ZoomConfig config;
  config.connected = is_true(member(status, "connected"));
  const Json* grant = member(status, "grant");
  const Json& grant_object = grant ? *grant : kNothing;
  config.account_name = text_member(grant_object, "accountName").value_or("");
  config.owner_email = text_member(grant_object, "ownerEmail").value_or("");
  config.connected_at = text_member(grant_object, "connectedAt");
  // Leaving here keeps the switch defaults set in the record itself.
  if (!settings) return config;
  config.updated_at = text_member(*settings, "updatedAt");
  const Json* switches = member(*settings, "config");
  const Json& switch_object = switches ? *switches : kNothing;
  // Negating `is_false` keeps a switch on for a missing member, null or the text "false";
  // `is_true` here would turn all of those off.
  config.sync_calls = !is_false(member(switch_object, "sync_calls"));
  config.sync_sms = !is_false(member(switch_object, "sync_sms"));
  config.auto_resolve_entities = !is_false(member(switch_object, "auto_resolve_entities"));
  config.ai_summary_enabled = !is_false(member(switch_object, "ai_summary_enabled"));
  return config;
}

TwilioConfig twilio_config_from_answer(const std::optional<Json>& settings) {
  TwilioConfig config;
  if (!settings || !settings->is_object()) return config;
  const Json* status = member(*settings, "status");
  // The type is tested first because `get_ref` throws on a value that is not a string. The match
  // is exact, so "Connected" leaves it disabled.
  config.enabled = status != nullptr && status->is_string() && status->get_ref<const std::string&>() == "connected";
  const Json* fields = member(*settings, "config");
  const Json& field_object = fields ? *fields : kNothing;
  config.account_sid = trimmed_member(field_object, "account_sid");
  config.api_key_sid = trimmed_member(field_object, "api_sid");
  config.from_number = trimmed_member(field_object, "from_number");
  config.messaging_service_sid = trimmed_member(field_object, "messaging_service_sid");
  // The list holds the one sending number or stays empty; a blank number is already "" after
  // trimming and adds no entry.
  if (!config.from_number.empty()) config.phone_numbers.push_back(config.from_number);
  const Json* secrets = member(*settings, "secrets");
  const Json& secret_object = secrets ? *secrets : kNothing;
  const Json* auth_token = member(secret_object, "auth_token");
  const Json* api_key_secret = member(secret_object, "api_key_secret");
  config.has_auth_token = auth_token != nullptr && is_true(member(*auth_token, "set"));
  config.has_api_key_secret = api_key_secret != nullptr && is_true(member(*api_key_secret, "set"));
  return config;
}

std::string zoom_from_number(const std::optional<Json>& settings) {
  if (!settings) return {};
  const Json* config = member(*settings, "config");
  return config ? trimmed_member(*config, "from_number") : std::string();
}

ZoomSettingsBody zoom_save_body(const std::optional<Json>& saved, const Json& patch) {
  // None for anything but a boolean, and the record leaves such a field out when written. A patch
  // of {"sync_calls": "no", "sync_sms": false} thus sends only `sync_sms`.
  auto flag = [&](std::string_view key) -> std::optional<bool> {
    const Json* value = member(patch, key);
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
  };
  ZoomSettingsBody body;
  body.config.sync_calls = flag("sync_calls");
  body.config.sync_sms = flag("sync_sms");
  body.config.auto_resolve_entities = flag("auto_resolve_entities");
  body.config.ai_summary_enabled = flag("ai_summary_enabled");
  // The number comes from the saved settings alone; one given in the patch is not read.
  if (std::string number = zoom_from_number(saved); !number.empty()) body.config.from_number = std::move(number);
  return body;
}

Json twilio_save_body(const std::optional<Json>& saved, const Json& patch) {
  const Json* saved_config = saved ? member(*saved, "config") : nullptr;
  // Starting from a copy keeps saved members that this app has no field for. A saved `config` of
  // another type is replaced by an empty object, since members cannot be assigned by key on a text
  // or number.
  Json config = saved_config && saved_config->is_object() ? *saved_config : Json::object();
  constexpr std::pair<std::string_view, std::string_view> kTexts[] = {{"account_sid", "account_sid"},
                                                                      {"api_key_sid", "api_sid"},
                                                                      {"from_number", "from_number"},
                                                                      {"messaging_service_sid", "messaging_service_sid"}};
  // A key missing from the patch leaves the saved text alone, while a blank one overwrites it with
  // "". Saved {"account_sid": "A", "from_number": "1"} with a patch of {"from_number": " "} gives
  // {"account_sid": "A", "from_number": ""}.
  for (const auto& [from, to] : kTexts)
    if (auto text = text_member(patch, from)) config[std::string(to)] = std::string(text::trim_white_space(*text));
  Json secrets = Json::object();
  for (std::string_view key : {"auth_token", "api_key_secret"}) {
    const std::string value = text::trimmed(text_member(patch, key).value_or(""));
    if (!value.empty()) secrets[std::string(key)] = value;
  }
  Json body = {{"config", std::move(config)}};
  if (!secrets.empty()) body["secrets"] = std::move(secrets);
  // The switch travels as a boolean `connected`, though it is read back from the text `status`.
  // Without a boolean in the patch the member is left out.
  if (const Json* enabled = member(patch, "enabled"); enabled && enabled->is_boolean()) body["connected"] = *enabled;
  return body;
}

}  // namespace vantrel::features::conversations

VANTREL_RECORD_INSTANTIATE(vantrel::features::conversations::ZoomConfig)
VANTREL_RECORD_INSTANTIATE(vantrel::features::conversations::TwilioConfig)
VANTREL_RECORD_INSTANTIATE(vantrel::features::conversations::ZoomSettingsPatch)
VANTREL_RECORD_INSTANTIATE(vantrel::features::conversations::ZoomSettingsBody)
