#include "features/conversations/integration_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/browser_sign_in.hpp"
#include "api/hand_back.hpp"
#include "api/relay.hpp"
#include "api/zoom_connect_error.hpp"
#include "core/text.hpp"
#include "features/conversations/integration_settings.hpp"
#include "features/workspace/workspace.hpp"
#include "net/url_parts.hpp"
#include "shell/links.hpp"

namespace vantrel::features::conversations {
namespace {

using api::Method;
using shell::App;
using workspace::ServiceNumber;

// The sign-in link must be a web address the browser can open; anything else (another scheme, a text
// that only starts with "http") is no link at all.
std::optional<std::string> sign_in_link(const Json& data) {
  if (!data.is_object()) return std::nullopt;
  const auto it = data.find("authorizationUrl");
  if (it == data.end() || !it->is_string()) return std::nullopt;
  const std::string& link = it->get_ref<const std::string&>();
  auto parts = net::parse_url(link);
  if (!parts || (parts->scheme != "https" && parts->scheme != "http") || parts->host.empty()) return std::nullopt;
  return link;
}

// Replies once the browser is open; the consent finishes in the background, and a failure there is
// left for the next Zoom status read to report.
Result<Json> zoom_connect(App& app) {
  (void)api::take_zoom_connect_error();
  auto listener = api::HandBackListener::open();
  if (!listener) return std::unexpected(std::move(listener.error()));
  std::string nonce = api::make_nonce();
  // The hand-back is accepted only with the state this attempt made, as every consent's is.
  const std::string return_to = fmt::format("{}?state={}", (*listener)->oauth_return_address(), nonce);
  auto answer = api::relay_data(app, Method::get, route("v1/integrations/zoom/oauth/authorize").query("returnTo", return_to));
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto link = sign_in_link(*answer);
  if (!link) return fail("The service did not return a Zoom sign-in link.");
  // Its own thread rather than a pool worker: it may wait five minutes for the hand-back. The
  // application outlives every command, so the handle stays good.
  std::thread([app = &app, owned = std::move(*listener), nonce = std::move(nonce)]() mutable {
    api::finish_zoom_connect(*app, std::move(owned), std::move(nonce));
  }).detach();
  if (auto opened = shell::url_opener()->open_web_address(*link); !opened)
    return fail(fmt::format("Could not open your browser to finish connecting Zoom: {}", opened.error().message));
  return Json();
}

Result<ZoomConfig> save_zoom_config(Json patch, App& app) {
  auto saved = workspace::fetch_integration(app, "zoom");
  if (!saved) return std::unexpected(std::move(saved.error()));
  auto put = api::relay(app, Method::put, route("v1/integrations/{}", route_key("provider", "zoom")),
                        zoom_save_body(*saved, patch));
  if (!put) return std::unexpected(std::move(put.error()));
  auto status = workspace::fetch_zoom_status(app);
  if (!status) return std::unexpected(std::move(status.error()));
  auto settings = workspace::fetch_integration(app, "zoom");
  if (!settings) return std::unexpected(std::move(settings.error()));
  return zoom_config_from_answers(*status, *settings);
}

Result<TwilioConfig> save_twilio_config(Json patch, App& app) {
  auto saved = workspace::fetch_integration(app, "twilio");
  if (!saved) return std::unexpected(std::move(saved.error()));
  auto put = workspace::put_integration(app, "twilio", twilio_save_body(*saved, patch));
  if (!put) return std::unexpected(std::move(put.error()));
  auto settings = workspace::fetch_integration(app, "twilio");
  if (!settings) return std::unexpected(std::move(settings.error()));
  return twilio_config_from_answer(*settings);
}

Result<std::vector<ServiceNumber>> zoom_numbers(App& app) {
  auto answer = api::relay_data(app, Method::get, route("v1/integrations/zoom/phone-numbers"));
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto status = workspace::fetch_zoom_status(app);
  if (!status) return std::unexpected(std::move(status.error()));
  std::string primary;
  if (status->is_object()) {
    const auto from = status->find("fromNumber");
    if (from != status->end() && from->is_string()) primary = text::trimmed(from->get_ref<const std::string&>());
  }
  std::vector<ServiceNumber> numbers;
  if (answer->is_object()) {
    const auto rows = answer->find("numbers");
    if (rows != answer->end() && rows->is_array())
      for (const auto& row : *rows) numbers.push_back(workspace::service_number_from_json(row, primary));
  }
  return numbers;
}

Result<std::vector<ServiceNumber>> twilio_numbers(App& app) {
  auto settings = workspace::fetch_integration(app, "twilio");
  if (!settings) return std::unexpected(std::move(settings.error()));
  const TwilioConfig config = twilio_config_from_answer(*settings);
  const std::string primary(text::trim_white_space(config.from_number));
  std::vector<std::string> listed = config.phone_numbers;
  const bool listed_already = std::ranges::any_of(
      listed, [&](const std::string& number) { return text::trim_white_space(number) == primary; });
  if (!primary.empty() && !listed_already) listed.insert(listed.begin(), primary);
  std::vector<ServiceNumber> numbers;
  for (const auto& number : listed)
    numbers.push_back(ServiceNumber{number, number, "", std::nullopt, std::nullopt, std::nullopt,
                                    !primary.empty() && text::trim_white_space(number) == primary});
  return numbers;
}

// Any other service word, in any other letter case, has no numbers and costs no request.
Result<std::vector<ServiceNumber>> list_service_numbers(std::string serviceId, App& app) {
  if (serviceId == "zoom") return zoom_numbers(app);
  if (serviceId == "twilio") return twilio_numbers(app);
  return std::vector<ServiceNumber>{};
}

}  // namespace

void register_integration_commands(shell::CommandTable& t) {
  t.async("zoom_connect", zoom_connect, {"app"});
  t.async("save_zoom_config", save_zoom_config, {"patch", "app"});
  t.async("save_twilio_config", save_twilio_config, {"patch", "app"});
  t.async("list_service_numbers", list_service_numbers, {"serviceId", "app"});
}

}  // namespace vantrel::features::conversations
