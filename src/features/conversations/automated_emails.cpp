/*
 * Turns the platform's e-mail settings into the interface's: the decline entry is extracted first,
 * then the remaining map is moved over.
 */
#include "features/conversations/automated_emails.hpp"

namespace vantrel::features::conversations {

AutomatedEmailSettings take_merchant_decline(AppAutomatedEmails settings) {
  AutomatedEmailSettings result;
  if (auto decline = settings.emails.extract("merchant_decline")) result.merchant_decline_enabled = decline.mapped().enabled;
  result.emails = std::move(settings.emails);
  return result;
}

}  // namespace vantrel::features::conversations
