#pragma once

// Shared inboxes as the platform lists them, and the workspace's visibility defaults.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "records/engine.hpp"
#include "records/inboxes.hpp"

namespace vantrel::features::conversations {

// Every element read as an inbox and filled in; the first that cannot be read fails the list with
// "unexpected response shape: {}".
Result<std::vector<records::AppInboxView>> inboxes_from_values(const Json& values);
// The `inboxes` array of an object answer, or the answer itself when it is an array; [] otherwise.
Result<std::vector<records::AppInboxView>> inboxes_from_answer(const Json& answer);
// The first inbox of the answer whose medium and identifier equal the given texts byte for byte.
Result<records::AppInboxView> find_updated_inbox(const Json& answer, std::string_view medium,
                                                 std::string_view identifier);

struct VisibilityDefaults {
  std::map<std::string, std::string> defaults;
};
VANTREL_RECORD(VisibilityDefaults, "VisibilityDefaults", field("defaults", &R::defaults))

// The entries of the answer's top-level `defaults` object whose value is "private" or "workspace".
VisibilityDefaults visibility_defaults_from_answer(const Json& answer);

}  // namespace vantrel::features::conversations
