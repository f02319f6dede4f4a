#include "features/definitions/requests.hpp"

namespace vantrel::features::definitions {

Json definition_status_body(std::string value, std::string label, std::string tone, std::string group_label,
                            bool terminal) {
  Json body = Json::object();
  body["value"] = std::move(value);
  body["label"] = std::move(label);
  body["tone"] = std::move(tone);
  body["groupLabel"] = std::move(group_label);
  body["isTerminal"] = terminal;
  return body;
}

}  // namespace vantrel::features::definitions
