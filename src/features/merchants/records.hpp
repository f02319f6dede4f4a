/*
 * Declares plain structs and pairs each with a field list that ties its members to the keys they
 * are written under. A page holds merchants and a merchant holds its owners, while a bulk result
 * holds its failures, so an inner record is declared before the outer one that contains it. The
 * structs only carry values: they check nothing, and whoever fills them keeps related fields in
 * step. A new member also needs its entry in the field list, and a new record needs its line in
 * both macro groups, here and in records.cpp.
 */
#pragma once

// The records the merchants commands answer with: a merchant as the interface shows it, its owners,
// a page of merchants and the outcome of a bulk change.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/engine.hpp"

namespace vantrel::features::merchants {

// Unknown text is an empty string here, while the two numbers can be none, so a score or share of
// 0 stays distinct from an unknown one.
struct MerchantOwner {
  // Counts from 1, as the owner_1 and owner_2 groups of the server record do. An owner whose slot
  // is not set claims slot 1, so a second owner must be given its number.
  int64_t slot = 1;
  std::string name;
  std::string email;
  std::string phone;
  std::string mobile;
  std::string dob;
  std::string ssn;
  std::string address;
  std::optional<int64_t> creditScore;
  // Fractional, so a share such as 33.5 survives; nothing here checks that the shares of all
  // owners add up.
  std::optional<double> ownershipPct;
};
// Key and member are paired by hand. Most members are strings, so two swapped pointers would still
// compile and put one value under the other's key.
VANTREL_RECORD(MerchantOwner, "MerchantOwner", field("slot", &R::slot), field("name", &R::name),
               field("email", &R::email), field("phone", &R::phone), field("mobile", &R::mobile),
               field("dob", &R::dob), field("ssn", &R::ssn), field("address", &R::address),
               field("creditScore", &R::creditScore), field("ownershipPct", &R::ownershipPct))

// Every key always written, in this order; what may be none is written as null.
struct Merchant {
  // Text, although ServerMerchant holds it as an optional integer; a merchant without an id can
  // only carry an empty string.
  std::string id;
  std::string name;
  std::string legalName;
  std::string displayName;
  std::string merchantType;
  std::string classification;
  std::string industry;
  std::string industryCode;
  std::string businessType;
  std::string email;
  std::string phone;
  std::string website;
  std::string primaryLanguage;
  std::string primaryContact;
  // Stored apart from the address lines, city, state and zip below; changing one of those does not
  // change this text.
  std::string address;
  std::string addressLine1;
  std::string addressLine2;
  std::string city;
  std::string state;
  std::string zip;
  std::string country;
  std::string ein;
  std::string ssn;
  std::string dateOfBirth;
  std::string businessStartDate;
  std::string dateOfIncorporation;
  std::string stateOfIncorporation;
  // Two states only: an unanswered question reads the same as "no", a difference the optional flag
  // of ServerMerchant still keeps.
  bool isHomebased = false;
  std::optional<int64_t> creditScore;
  std::optional<int64_t> ficoScore;
  std::optional<int64_t> riskScore;
  // An empty list, not none, stands for a merchant without owners.
  std::vector<MerchantOwner> owners;
  std::string previousFinancing;
  // Text, unlike the count in numPriorFundings, so it must be parsed before any arithmetic.
  std::string amountOfFundings;
  std::optional<int64_t> numPriorFundings;
  std::string fundingUse;
  std::string loanUse;
  std::string lenderName;
  std::optional<double> loanRequestedAmount;
  std::string employees;
  std::string kycStatus;
  // None and an empty string are different values here, unlike in the plain text members around
  // it.
  std::optional<std::string> kycVerifiedAt;
  std::optional<std::string> kycExpiresAt;
  std::string kycNotes;
  std::optional<double> commissionRate;
  // Starts as true, so a merchant whose source says nothing about it counts as active unless the
  // filling code decides otherwise.
  bool isActive = true;
  std::string sourceType;
  // An id kept as text stays exact for readers that hold numbers as doubles, where
  // 9007199254740993 would turn into 9007199254740992.
  std::optional<std::string> sourceLeadId;
  std::string sourceCampaign;
  std::string sourceReferrer;
  std::string submissionUrl;
  std::string submissionFolderUrl;
  std::string notes;
  std::vector<std::string> tags;
  std::optional<std::string> groupId;
  std::optional<std::string> assignee;
  std::optional<std::string> assigneeId;
  std::string created;
  std::string updated;
};
// The entries follow the member order of the struct. A member left out here still compiles, but
// its value is never written.
VANTREL_RECORD(Merchant, "Merchant", field("id", &R::id), field("name", &R::name),
               field("legalName", &R::legalName), field("displayName", &R::displayName),
               field("merchantType", &R::merchantType), field("classification", &R::classification),
               field("industry", &R::industry), field("industryCode", &R::industryCode),
               field("businessType", &R::businessType), field("email", &R::email), field("phone", &R::phone),
               field("website", &R::website), field("primaryLanguage", &R::primaryLanguage),
               field("primaryContact", &R::primaryContact), field("address", &R::address),
               field("addressLine1", &R::addressLine1), field("addressLine2", &R::addressLine2),
               field("city", &R::city), field("state", &R::state), field("zip", &R::zip),
               field("country", &R::country), field("ein", &R::ein), field("ssn", &R::ssn),
               field("dateOfBirth", &R::dateOfBirth), field("businessStartDate", &R::businessStartDate),
               field("dateOfIncorporation", &R::dateOfIncorporation),
               field("stateOfIncorporation", &R::stateOfIncorporation), field("isHomebased", &R::isHomebased),
               field("creditScore", &R::creditScore), field("ficoScore", &R::ficoScore),
               field("riskScore", &R::riskScore), field("owners", &R::owners),
               field("previousFinancing", &R::previousFinancing), field("amountOfFundings", &R::amountOfFundings),
               field("numPriorFundings", &R::numPriorFundings), field("fundingUse", &R::fundingUse),
               field("loanUse", &R::loanUse), field("lenderName", &R::lenderName),
               field("loanRequestedAmount", &R::loanRequestedAmount), field("employees", &R::employees),
               field("kycStatus", &R::kycStatus), field("kycVerifiedAt", &R::kycVerifiedAt),
               field("kycExpiresAt", &R::kycExpiresAt), field("kycNotes", &R::kycNotes),
               field("commissionRate", &R::commissionRate), field("isActive", &R::isActive),
               field("sourceType", &R::sourceType), field("sourceLeadId", &R::sourceLeadId),
               field("sourceCampaign", &R::sourceCampaign), field("sourceReferrer", &R::sourceReferrer),
               field("submissionUrl", &R::submissionUrl), field("submissionFolderUrl", &R::submissionFolderUrl),
               field("notes", &R::notes), field("tags", &R::tags), field("groupId", &R::groupId),
               field("assignee", &R::assignee), field("assigneeId", &R::assigneeId),
               field("created", &R::created), field("updated", &R::updated))

struct MerchantPage {
  std::vector<Merchant> merchants;
  // Counts the merchants of all pages, not the size of the list above: with 2500 matches and pages
  // of 1000, page 3 holds 500 merchants and total is still 2500.
  uint64_t total = 0;
  bool hasNext = false;
};
VANTREL_RECORD(MerchantPage, "MerchantPage", field("merchants", &R::merchants), field("total", &R::total),
               field("hasNext", &R::hasNext))

struct BulkMerchantFailure {
  std::string id;
  std::string message;
};
VANTREL_RECORD(BulkMerchantFailure, "BulkMerchantFailure", field("id", &R::id), field("message", &R::message))

struct BulkMerchantResult {
  // The three counters are set separately and none is derived from another: 10 requested with 7
  // done needs 7 and 3 stored explicitly.
  uint64_t requested = 0;
  uint64_t succeeded = 0;
  uint64_t failed = 0;
  // Says which items failed and why; its length is not tied to the failed counter, so code adding
  // an entry must also raise that counter.
  std::vector<BulkMerchantFailure> failures;
};
VANTREL_RECORD(BulkMerchantResult, "BulkMerchantResult", field("requested", &R::requested),
               field("succeeded", &R::succeeded), field("failed", &R::failed), field("failures", &R::failures))

}  // namespace vantrel::features::merchants

// Placed after the namespace closes, hence the fully qualified names. Each line relies on its
// counterpart in records.cpp.
VANTREL_RECORD_EXTERN(vantrel::features::merchants::MerchantOwner)
VANTREL_RECORD_EXTERN(vantrel::features::merchants::Merchant)
VANTREL_RECORD_EXTERN(vantrel::features::merchants::MerchantPage)
VANTREL_RECORD_EXTERN(vantrel::features::merchants::BulkMerchantFailure)
VANTREL_RECORD_EXTERN(vantrel::features::merchants::BulkMerchantResult)
