#pragma once

// This computer's activation on a calling line, and the calling lease: the platform's recent word
// that this computer may call, kept a minute per owner.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "core/result.hpp"
#include "features/phone/protocol.hpp"
#include "features/phone/store.hpp"
#include "shell/app.hpp"

namespace vantrel::features::phone {

struct Activated {
  Provision profile;
  std::string line;
};
VANTREL_RECORD(Activated, "Activated", field("profile", &R::profile), field("line", &R::line))

// Serialises activations, restores and forgets; held across the platform's request by design.
std::unique_lock<std::mutex> lock_activation();

// The platform's activation of this computer for the enrollment's line (300 s, never retried).
Result<Activated> activate_computer(shell::App& app, const Enrollment& enrollment);

// The lease's clock; the monotonic clock unless a test sets another (nullptr restores it).
using LeaseClock = std::function<std::chrono::steady_clock::time_point()>;
void set_lease_clock(LeaseClock clock);

// Records a fresh lease for this owner.
void remember_calling_lease(const std::string& owner);

// The command path of the phone commands: gate and scope, the command's check, the lease (renewed
// with the platform at most once a minute), then the command on the running phone.
Result<PhoneState> run_authorized_phone_command(shell::App& app, std::string_view window, const std::string& op,
                                                const std::string& value);

}  // namespace vantrel::features::phone
