/*
 * Finds the WhatsApp gateway through the environment and condenses its answers for the interface.
 * find_default_session picks one row out of a session list, and its optional result fits
 * whatsapp_status_of as it is, which derives the phone from the account id. Nothing is kept
 * between calls, so a changed variable counts from the next call on.
 */
#include "features/conversations/whatsapp.hpp"

#include <cstdlib>

#include "core/json/reader.hpp"
#include "core/text.hpp"

namespace vantrel::features::conversations {
namespace {

// An empty variable counts as unset, so the fallback applies to both. The copy matters because
// getenv's text may change with the environment.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}


}  // namespace

std::string waha_base_url() {
  std::string base = environment("TARNWICK_WAHA_URL").value_or("http://127.0.0.1:3123");
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::optional<std::string> waha_api_key() {
  return environment("TARNWICK_WAHA_KEY");
}

std::unique_ptr<net::HttpClient> gateway_http_client() {
  return std::make_unique<net::HttpClient>();
}

std::optional<SessionRow> find_default_session(std::vector<SessionRow> rows) {
  for (auto& row : rows)
    if (row.name == kDefaultSession) return std::move(row);
  return std::nullopt;
}

std::optional<std::string> gateway_error_message(std::string_view body) {
  auto value = json::parse(body);
  if (!value || !value->is_object()) return std::nullopt;
  const auto it = value->find("message");
  // get_ref needs a string, so is_string has to be tested first.
  if (it == value->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

std::string phone_from_account_id(std::string_view id) {
  std::size_t digits = 0;
  while (digits < id.size() && text::is_ascii_digit(id[digits])) ++digits;
  if (digits == 0) return {};
  return "+" + std::string(id.substr(0, digits));
}

WhatsAppStatus whatsapp_status_of(const std::optional<SessionRow>& session) {
  WhatsAppStatus status;
  // Set before the session check: a gateway without a default session is still reachable.
  status.reachable = true;
  if (!session) return status;
  status.status = session->status.value_or("");
  if (session->me) {
    status.phone = session->me->id ? phone_from_account_id(*session->me->id) : std::string();
    status.name = session->me->pushName.value_or("");
  }
  return status;
}

}  // namespace vantrel::features::conversations

VANTREL_RECORD_INSTANTIATE(vantrel::features::conversations::SessionMe)
VANTREL_RECORD_INSTANTIATE(vantrel::features::conversations::SessionRow)
VANTREL_RECORD_INSTANTIATE(vantrel::features::conversations::WhatsAppStatus)
