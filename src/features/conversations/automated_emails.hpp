#pragma once

// The e-mails the workspace sends by itself, with their switches, as the platform keeps them and as
// the interface shows them (the merchant decline notice apart, as a flag of its own).

#include <map>
#include <optional>
#include <string>

#include "records/engine.hpp"

namespace vantrel::features::conversations {

struct AutomatedEmail {
  bool enabled = false;
  std::string subject_prefix;
  std::string introduction;
};
VANTREL_RECORD(AutomatedEmail, "AutomatedEmail", field("enabled", &R::enabled).or_default(),
               field("subject_prefix", &R::subject_prefix).or_default(),
               field("introduction", &R::introduction).or_default())

// Not passed on, but an answer without a well-formed sender is not the settings.
struct AutomatedEmailSender {
  std::string name;
  std::string reply_to;
};
VANTREL_RECORD(AutomatedEmailSender, "AutomatedEmailSender", field("name", &R::name),
               field("reply_to", &R::reply_to))

struct AppAutomatedEmails {
  std::map<std::string, AutomatedEmail> emails;
  AutomatedEmailSender sender;
};
VANTREL_RECORD(AppAutomatedEmails, "AppAutomatedEmails", field("emails", &R::emails), field("sender", &R::sender))

struct AutomatedEmailSettings {
  std::map<std::string, AutomatedEmail> emails;
  bool merchant_decline_enabled = true;
};
VANTREL_RECORD(AutomatedEmailSettings, "AutomatedEmailSettings", field("emails", &R::emails),
               field("merchant_decline_enabled", &R::merchant_decline_enabled))

// The merchant decline notice moves out of the list into its flag (on when the platform has none);
// the sender is not passed on.
AutomatedEmailSettings take_merchant_decline(AppAutomatedEmails settings);

}  // namespace vantrel::features::conversations
