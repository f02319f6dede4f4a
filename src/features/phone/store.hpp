#pragma once

// What the phone keeps in the credential store: the saved phone under the bare owner key, and this
// computer's enrollment under "{owner}:central" and "{owner}:central:{source}:{line}". Every call
// blocks on the store; buffers that held a password or a proof are wiped after use.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "features/phone/protocol.hpp"
#include "records/shell_records.hpp"

namespace vantrel::features::phone {

using records::Enrollment;

// The saved phone: what lets a phone be resumed without asking the platform.
struct Saved {
  std::string owner;
  std::string line;
  Provision profile;
};
VANTREL_RECORD(Saved, "Saved", field("owner", &R::owner), field("line", &R::line), field("profile", &R::profile))

// The owner key: ["{service}",{workspace},{member}], compact.
Result<std::string> check_workspace_owner(std::string_view service_url,
                                          std::optional<std::pair<int64_t, int64_t>> identity);

// The entry's name in the application's credential store: "{key}.{identifier}.native-phone.v1".
std::string phone_entry_name(std::string_view key);

Result<std::optional<std::string>> read_phone_credential(std::string_view key);
Result<void> write_phone_credential(std::string_view key, std::string_view bytes);
Result<void> remove_phone_credential(std::string_view key);

Result<std::optional<Saved>> load_saved_phone(std::string_view owner);
Result<void> save_saved_phone(const Saved& saved);

// A new enrollment: fresh installation (16 random bytes) and proof (32), not enabled.
Enrollment new_enrollment(std::string_view owner, std::string_view line_id, std::string_view source);
bool is_line_source(std::string_view source);

Result<std::optional<Enrollment>> read_enrollment(std::string_view owner, std::string_view key);
Result<std::optional<Enrollment>> load_current_enrollment(std::string_view owner);
Result<void> write_enrollment(std::string_view key, const Enrollment& enrollment);
// Under its line key, then under its central key.
Result<void> save_enrollment(const Enrollment& enrollment);
// The current enrollment, if any, stored again with `enabled` false.
Result<void> disable_current_enrollment(std::string_view owner);

std::string central_key(std::string_view owner);
std::string line_key(std::string_view owner, std::string_view source, std::string_view line_id);

}  // namespace vantrel::features::phone
