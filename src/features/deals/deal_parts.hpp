/*
 * Declares plain data structs for the parts of a deal's view, each followed by a registration that
 * ties its members to their JSON keys. Nothing is computed or checked here: the code that fills a
 * record is answerable for its values. Optional members keep "not known" apart from a real zero or
 * empty text, while plain strings can only be empty. Records used inside others come first, as
 * DealOwner before MerchantProfile and LabelValue before DealIntelligence. A new member needs both
 * its declaration and a field entry.
 */
#pragma once

// The records that stand only inside the deal view record. Written to the interface; every key is
// always written, none as null unless the field is optional. Amounts are the platform's, unscaled.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/engine.hpp"

namespace vantrel::records {

// One finding to show. Kind and label are always present as text; only the detail can be missing.
struct RiskSignal {
  std::string kind;
  std::string label;
  std::optional<std::string> detail;
};
// The keys are spelled as the members are. They are separate strings, so renaming a member leaves
// its key as it was, and changing a key changes what the interface receives.
VANTREL_RECORD(RiskSignal, "RiskSignal", field("kind", &R::kind), field("label", &R::label),
               field("detail", &R::detail))

struct ApprovalSummary {
  // Counts by outcome, starting at zero so that an unfilled record reads as no approvals.
  int64_t approved = 0;
  int64_t submitted = 0;
  int64_t missingInfo = 0;
  int64_t incompleteRequest = 0;
  int64_t followUp = 0;
  int64_t contracts = 0;
  int64_t declined = 0;
  int64_t other = 0;
  // Stored and not derived: nothing here adds up the counts above, so whoever fills them must set
  // this as well.
  int64_t total = 0;
};
// The total is registered like the other counts, so it is written as it was set, even if it
// differs from their sum.
VANTREL_RECORD(ApprovalSummary, "ApprovalSummary", field("approved", &R::approved),
               field("submitted", &R::submitted), field("missingInfo", &R::missingInfo),
               field("incompleteRequest", &R::incompleteRequest), field("followUp", &R::followUp),
               field("contracts", &R::contracts), field("declined", &R::declined), field("other", &R::other),
               field("total", &R::total))

struct DealOwner {
  // One owner in a merchant's profile. Contact details and dates are free text and are empty when
  // unknown.
  std::string name;
  std::string email;
  std::string phone;
  std::string mobile;
  std::string dob;
  // Listed in the registration below together with the date of birth, so both go out wherever an
  // owner is written.
  std::string ssn;
  // Both figures are optional because a score or share of 0 would otherwise look the same as one
  // nobody gave.
  std::optional<int64_t> creditScore;
  std::optional<double> ownershipPct;
  std::string address;
};
VANTREL_RECORD(DealOwner, "DealOwner", field("name", &R::name), field("email", &R::email),
               field("phone", &R::phone), field("mobile", &R::mobile), field("dob", &R::dob),
               field("ssn", &R::ssn), field("creditScore", &R::creditScore),
               field("ownershipPct", &R::ownershipPct), field("address", &R::address))

struct MerchantProfile {
  // The business behind the deal. Nearly all of it is text, so values are kept in the form in
  // which they were filled in, and a missing one is an empty string.
  std::string name;
  std::string businessType;
  std::string industry;
  std::string address;
  std::string city;
  std::string state;
  std::string zip;
  std::string country;
  std::string phone;
  std::string email;
  std::string website;
  std::string ein;
  // Apart from the number held by each owner; nothing here keeps the two in step.
  std::string ssn;
  // This date and the one of incorporation are text that is not parsed here, so their format is
  // whatever the source used.
  std::string businessStartDate;
  std::string dateOfIncorporation;
  std::string stateOfIncorporation;
  // The merchant's own score, independent of those in `owners`.
  std::optional<int64_t> creditScore;
  std::string previousFinancing;
  std::string fundingUse;
  std::string employees;  // as the merchant gave it, not a number
  std::string kycStatus;
  std::string primaryContact;
  // Empty when no owner is known, and then written as an empty list, not as null.
  std::vector<DealOwner> owners;
};
VANTREL_RECORD(MerchantProfile, "MerchantProfile", field("name", &R::name),
               field("businessType", &R::businessType), field("industry", &R::industry),
               field("address", &R::address), field("city", &R::city), field("state", &R::state),
               field("zip", &R::zip), field("country", &R::country), field("phone", &R::phone),
               field("email", &R::email), field("website", &R::website), field("ein", &R::ein),
               field("ssn", &R::ssn), field("businessStartDate", &R::businessStartDate),
               field("dateOfIncorporation", &R::dateOfIncorporation),
               field("stateOfIncorporation", &R::stateOfIncorporation), field("creditScore", &R::creditScore),
               field("previousFinancing", &R::previousFinancing), field("fundingUse", &R::fundingUse),
               field("employees", &R::employees), field("kycStatus", &R::kycStatus),
               field("primaryContact", &R::primaryContact), field("owners", &R::owners))

// A labelled value; `value` is text even where it shows a number.
struct LabelValue {
  std::string label;
  std::string value;
};
VANTREL_RECORD(LabelValue, "LabelValue", field("label", &R::label), field("value", &R::value))

struct DealIntelligence {
  // Texts and lists of an analysis of the deal. Without one the strings and lists are simply
  // empty, so a reader tells its absence from the empty summary or the missing times.
  std::string summary;
  // Kept apart from analysedAt, so the summary and the analysis can each have a time of their own,
  // or none.
  std::optional<std::string> summaryAt;
  std::string readiness;
  std::string confidence;
  std::string riskNarrative;
  // Plain sentences, whereas metrics and reasoning pair each value with a label; the lists keep
  // the order in which they were filled.
  std::vector<std::string> suggestedActions;
  std::vector<LabelValue> metrics;
  std::vector<LabelValue> reasoning;
  std::optional<std::string> analysedAt;
};
VANTREL_RECORD(DealIntelligence, "DealIntelligence", field("summary", &R::summary),
               field("summaryAt", &R::summaryAt), field("readiness", &R::readiness),
               field("confidence", &R::confidence), field("riskNarrative", &R::riskNarrative),
               field("suggestedActions", &R::suggestedActions), field("metrics", &R::metrics),
               field("reasoning", &R::reasoning), field("analysedAt", &R::analysedAt))

struct DealFile {
  // A document as the interface lists it. The record holds a url and descriptive texts, never the
  // file's content.
  std::string id;
  std::string name;
  std::string kind;
  std::string url;
  std::string mimeType;
  std::string documentType;
  std::string uploadedBy;
  // Starts as false, so a file counts as the merchant's only when that is set outright.
  bool merchantUploaded = false;
  std::optional<std::string> createdAt;
};
VANTREL_RECORD(DealFile, "DealFile", field("id", &R::id), field("name", &R::name), field("kind", &R::kind),
               field("url", &R::url), field("mimeType", &R::mimeType),
               field("documentType", &R::documentType), field("uploadedBy", &R::uploadedBy),
               field("merchantUploaded", &R::merchantUploaded), field("createdAt", &R::createdAt))

struct DealBanking {
  // Figures drawn from the merchant's bank account; an empty name means that no bank is known.
  std::string bankName;
  // False until set, so a record left unfilled never reads as verified.
  bool verified = false;
  std::optional<double> avgDailyBalance;
  // For this count and the next, 0 says that there were none, while an absent value says that
  // nobody knows.
  std::optional<int64_t> nsfCount90;
  std::optional<int64_t> negativeDays90;
};
VANTREL_RECORD(DealBanking, "DealBanking", field("bankName", &R::bankName), field("verified", &R::verified),
               field("avgDailyBalance", &R::avgDailyBalance), field("nsfCount90", &R::nsfCount90),
               field("negativeDays90", &R::negativeDays90))

struct DealEconomics {
  // The money side of a deal. Each figure can be missing on its own, and an absent one is written
  // as null, so the interface need not take it for 0.
  std::optional<double> brokerCommission;
  std::optional<double> lenderCommission;
  std::optional<double> sellRate;
  std::optional<double> feePercent;
  std::optional<double> originationFee;
  std::optional<double> expectedReturn;
  // Potential and final revenue are held side by side; setting one does not replace the other.
  std::optional<double> potentialRevenue;
  std::optional<double> finalRevenue;
};
VANTREL_RECORD(DealEconomics, "DealEconomics", field("brokerCommission", &R::brokerCommission),
               field("lenderCommission", &R::lenderCommission), field("sellRate", &R::sellRate),
               field("feePercent", &R::feePercent), field("originationFee", &R::originationFee),
               field("expectedReturn", &R::expectedReturn), field("potentialRevenue", &R::potentialRevenue),
               field("finalRevenue", &R::finalRevenue))

}  // namespace vantrel::records

// These lines stand outside the namespace and so use full type names. They pair with the
// instantiation lines in deal_parts.cpp.
VANTREL_RECORD_EXTERN(vantrel::records::RiskSignal)
VANTREL_RECORD_EXTERN(vantrel::records::ApprovalSummary)
VANTREL_RECORD_EXTERN(vantrel::records::DealOwner)
VANTREL_RECORD_EXTERN(vantrel::records::MerchantProfile)
VANTREL_RECORD_EXTERN(vantrel::records::LabelValue)
VANTREL_RECORD_EXTERN(vantrel::records::DealIntelligence)
VANTREL_RECORD_EXTERN(vantrel::records::DealFile)
VANTREL_RECORD_EXTERN(vantrel::records::DealBanking)
VANTREL_RECORD_EXTERN(vantrel::records::DealEconomics)
