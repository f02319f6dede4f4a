/*
 * Describes a merchant as one wide, flat record: a struct template whose members are all optional,
 * and a function that returns its field list, giving the key and reading mode of each member.
 * Because a missing value stays none after reading, the code that builds the displayed Merchant
 * can still tell it from an empty text, a zero or a "no" and pick the fallback itself. Numbers are
 * read leniently, while text, flags and lists use the default mode. The assignment type is a
 * parameter that reaches only the last member, and the alias at the end binds it to Assignment.
 */
#pragma once

// The merchant record the merchants page builds from a merchant row. Nothing is required and a
// short array form fills the rest with none; the scores, counts and ids come as numbers or as
// numeric text, so they are read leniently.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/engine.hpp"
#include "records/rows.hpp"

namespace vantrel::records {

// The members stand in the same order as the field list below; keep both in step when adding one,
// since the short array form depends on position.
template <class AssignmentT>
struct ServerMerchantOf {
  // An integer once read, even when it arrived as numeric text such as "42"; the displayed
  // Merchant carries its id as text again.
  std::optional<int64_t> id;
  std::optional<std::string> type;
  std::optional<std::string> name;
  std::optional<std::string> display_name;
  std::optional<int64_t> group_id;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::optional<std::string> website;
  std::optional<std::string> primary_language;
  std::optional<std::string> primary_contact_name;
  std::optional<std::string> address_line1;
  std::optional<std::string> address_line2;
  std::optional<std::string> city;
  std::optional<std::string> state;
  // Text rather than a number, so a leading zero as in "02108" is kept.
  std::optional<std::string> postal_code;
  std::optional<std::string> country;
  std::optional<std::string> ein;
  std::optional<std::string> ssn;
  // This and the other dates of the record stay as received text; nothing here parses them or
  // checks their format.
  std::optional<std::string> date_of_birth;
  std::optional<std::string> date_of_incorporation;
  std::optional<std::string> state_of_incorporation;
  std::optional<std::string> business_start_date;
  std::optional<std::string> business_type;
  std::optional<std::string> industry;
  std::optional<std::string> industry_code;
  // Three states: yes, no and not given. Merchant has a plain bool for it, so the conversion must
  // settle what "not given" becomes.
  std::optional<bool> is_homebased;
  std::optional<int64_t> credit_score;
  // A second score beside credit_score. Both can be present and differ; the record keeps both and
  // prefers neither, and Merchant has no separate member for this one.
  std::optional<int64_t> credit_score_primary;
  std::optional<int64_t> fico_score;
  std::optional<int64_t> risk_score;
  // Owners are two fixed groups of nine members instead of a list, so a third owner has no place
  // in this record. The groups have the same suffixes and types, and a change to one normally
  // belongs in the other too.
  std::optional<std::string> owner_1_name;
  std::optional<std::string> owner_1_email;
  std::optional<std::string> owner_1_phone;
  std::optional<std::string> owner_1_mobile;
  std::optional<std::string> owner_1_dob;
  std::optional<std::string> owner_1_ssn;
  std::optional<std::string> owner_1_address;
  std::optional<int64_t> owner_1_credit_score;
  std::optional<double> owner_1_ownership_pct;
  // Independent of the first group: nothing prevents this one from being filled while owner_1 is
  // empty, so do not take the second owner's presence as proof of a first.
  std::optional<std::string> owner_2_name;
  std::optional<std::string> owner_2_email;
  std::optional<std::string> owner_2_phone;
  std::optional<std::string> owner_2_mobile;
  std::optional<std::string> owner_2_dob;
  std::optional<std::string> owner_2_ssn;
  std::optional<std::string> owner_2_address;
  std::optional<int64_t> owner_2_credit_score;
  std::optional<double> owner_2_ownership_pct;
  std::optional<std::string> previous_financing;
  std::optional<std::string> amount_of_fundings;
  // A true count and therefore read leniently, in contrast to amount_of_fundings above, which
  // stays text.
  std::optional<int64_t> num_prior_fundings;
  std::optional<std::string> funding_use;
  std::optional<std::string> lender_name;
  std::optional<double> loan_requested_amount;
  std::optional<std::string> loan_use;
  // Text despite being a count by its key, so it can hold something like "10-20"; Merchant keeps
  // its employees value as text as well.
  std::optional<std::string> num_w2_employees;
  std::optional<std::string> kyc_status;
  std::optional<std::string> kyc_verified_at;
  std::optional<std::string> kyc_expires_at;
  std::optional<std::string> kyc_notes;
  std::optional<double> commission_rate;
  // None is not the same as false: Merchant starts as active, so treating a missing value as false
  // would turn silent records inactive.
  std::optional<bool> is_active;
  std::optional<std::string> source_type;
  // Lenient integer here, optional text in Merchant, so the conversion has to carry none across
  // instead of writing a 0.
  std::optional<int64_t> source_lead_id;
  std::optional<std::string> source_campaign;
  std::optional<std::string> source_referrer;
  std::optional<std::string> submission_url;
  std::optional<std::string> submission_folder_url;
  std::optional<std::string> classification;
  std::optional<std::string> notes;
  // None means no tags were given and an empty list means there are none; Merchant has a plain
  // list, where both look alike.
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  // The only member that depends on the template parameter. As the last field it is also the first
  // to be missing from a shortened array.
  std::optional<std::vector<AssignmentT>> assignments;
};

// The pointer parameter is unnamed and never read: its type alone selects this overload, so a null
// pointer is enough. As a template, it yields a separate declaration for each assignment type.
template <class AssignmentT>
const auto& vantrel_record(const ServerMerchantOf<AssignmentT>*) {
  using R = ServerMerchantOf<AssignmentT>;
  // Built on the first call for each assignment type and kept until the program ends; C++ makes
  // that first initialisation thread-safe. The order of the entries matters for the array form: a
  // new field put between name, the third, and display_name, the fourth, would shift every later
  // position by one. A new number should be marked lenient like the others, or numeric text such
  // as "700" would not get the same treatment. The record name is the same whatever the assignment
  // type.
  static const auto decl = make_record<R>(
      "ServerMerchant", field("id", &R::id).lenient(), field("type", &R::type).or_default(),
      field("name", &R::name).or_default(), field("display_name", &R::display_name).or_default(),
      field("group_id", &R::group_id).lenient(), field("email", &R::email).or_default(),
      field("phone", &R::phone).or_default(), field("website", &R::website).or_default(),
      field("primary_language", &R::primary_language).or_default(),
      field("primary_contact_name", &R::primary_contact_name).or_default(),
      field("address_line1", &R::address_line1).or_default(),
      field("address_line2", &R::address_line2).or_default(), field("city", &R::city).or_default(),
      field("state", &R::state).or_default(), field("postal_code", &R::postal_code).or_default(),
      field("country", &R::country).or_default(), field("ein", &R::ein).or_default(),
      field("ssn", &R::ssn).or_default(), field("date_of_birth", &R::date_of_birth).or_default(),
      field("date_of_incorporation", &R::date_of_incorporation).or_default(),
      field("state_of_incorporation", &R::state_of_incorporation).or_default(),
      field("business_start_date", &R::business_start_date).or_default(),
      field("business_type", &R::business_type).or_default(), field("industry", &R::industry).or_default(),
      field("industry_code", &R::industry_code).or_default(),
      field("is_homebased", &R::is_homebased).or_default(), field("credit_score", &R::credit_score).lenient(),
      field("credit_score_primary", &R::credit_score_primary).lenient(),
      field("fico_score", &R::fico_score).lenient(), field("risk_score", &R::risk_score).lenient(),
      field("owner_1_name", &R::owner_1_name).or_default(),
      field("owner_1_email", &R::owner_1_email).or_default(),
      field("owner_1_phone", &R::owner_1_phone).or_default(),
      field("owner_1_mobile", &R::owner_1_mobile).or_default(),
      field("owner_1_dob", &R::owner_1_dob).or_default(), field("owner_1_ssn", &R::owner_1_ssn).or_default(),
      field("owner_1_address", &R::owner_1_address).or_default(),
      field("owner_1_credit_score", &R::owner_1_credit_score).lenient(),
      field("owner_1_ownership_pct", &R::owner_1_ownership_pct).lenient(),
      field("owner_2_name", &R::owner_2_name).or_default(),
      field("owner_2_email", &R::owner_2_email).or_default(),
      field("owner_2_phone", &R::owner_2_phone).or_default(),
      field("owner_2_mobile", &R::owner_2_mobile).or_default(),
      field("owner_2_dob", &R::owner_2_dob).or_default(), field("owner_2_ssn", &R::owner_2_ssn).or_default(),
      field("owner_2_address", &R::owner_2_address).or_default(),
      field("owner_2_credit_score", &R::owner_2_credit_score).lenient(),
      field("owner_2_ownership_pct", &R::owner_2_ownership_pct).lenient(),
      field("previous_financing", &R::previous_financing).or_default(),
      field("amount_of_fundings", &R::amount_of_fundings).or_default(),
      field("num_prior_fundings", &R::num_prior_fundings).lenient(),
      field("funding_use", &R::funding_use).or_default(), field("lender_name", &R::lender_name).or_default(),
      field("loan_requested_amount", &R::loan_requested_amount).lenient(),
      field("loan_use", &R::loan_use).or_default(),
      field("num_w2_employees", &R::num_w2_employees).or_default(),
      field("kyc_status", &R::kyc_status).or_default(),
      field("kyc_verified_at", &R::kyc_verified_at).or_default(),
      field("kyc_expires_at", &R::kyc_expires_at).or_default(),
      field("kyc_notes", &R::kyc_notes).or_default(), field("commission_rate", &R::commission_rate).lenient(),
      field("is_active", &R::is_active).or_default(), field("source_type", &R::source_type).or_default(),
      field("source_lead_id", &R::source_lead_id).lenient(),
      field("source_campaign", &R::source_campaign).or_default(),
      field("source_referrer", &R::source_referrer).or_default(),
      field("submission_url", &R::submission_url).or_default(),
      field("submission_folder_url", &R::submission_folder_url).or_default(),
      field("classification", &R::classification).or_default(), field("notes", &R::notes).or_default(),
      field("tags", &R::tags).or_default(), field("created_at", &R::created_at).or_default(),
      field("updated_at", &R::updated_at).or_default(), field("assignments", &R::assignments).or_default());
  // Returned by reference to the static above, so callers share one object and may keep the
  // reference.
  return decl;
}

using ServerMerchant = ServerMerchantOf<Assignment>;

}  // namespace vantrel::records
