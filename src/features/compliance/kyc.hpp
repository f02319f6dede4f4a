#pragma once

// The workspace's extended KYC settings: read from the platform and from the interface, sent to
// the platform and answered to the interface. Every key is required; nothing is range-checked
// here, the platform decides.

#include <cstdint>
#include <string>
#include <vector>

#include "records/engine.hpp"

namespace vantrel::records {

struct AppSuperKYCSettings {
  int64_t lender_deposit_min_minor = 0;
  int64_t unmatched_deposit_min_minor = 0;
  int64_t nsf_count = 0;
  int64_t nsf_window_days = 0;
  std::vector<std::string> not_funding_words;
  std::vector<std::string> extra_lenders;
  std::vector<std::string> ignored_lenders;
  std::vector<std::string> watch_terms;
};
VANTREL_RECORD(AppSuperKYCSettings, "AppSuperKYCSettings",
               field("lender_deposit_min_minor", &R::lender_deposit_min_minor),
               field("unmatched_deposit_min_minor", &R::unmatched_deposit_min_minor),
               field("nsf_count", &R::nsf_count), field("nsf_window_days", &R::nsf_window_days),
               field("not_funding_words", &R::not_funding_words), field("extra_lenders", &R::extra_lenders),
               field("ignored_lenders", &R::ignored_lenders), field("watch_terms", &R::watch_terms))

}  // namespace vantrel::records

VANTREL_RECORD_EXTERN(vantrel::records::AppSuperKYCSettings)
