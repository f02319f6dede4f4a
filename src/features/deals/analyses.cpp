/*
 * Reads analysis answers into lists of typed file records and holds the compiled instantiations
 * for them. The three named readers differ only in record type and in the label used in the error
 * text.
 */
#include "features/deals/analyses.hpp"

#include <fmt/format.h>

namespace vantrel::records {

template <class T>
Result<std::vector<T>> read_data_list(const Json& answer, std::string_view label) {
  // Defaults to the whole answer, so a bare array works. A `data` member is taken whatever its
  // type: a null one is read as null, without falling back.
  const Json* list = &answer;
  if (answer.is_object()) {
    if (auto it = answer.find("data"); it != answer.end()) list = &*it;
  }
  auto files = from_value<std::vector<T>>(*list);
  if (!files)
    return vantrel::fail(
        fmt::format("The {} came back in a shape this app does not know: {}", label, files.error().message));
  return files;
}

// The template's body is visible in this source only, so another file type needs its own line here
// to link from elsewhere.
template Result<std::vector<DealBankStatementFile>> read_data_list(const Json&, std::string_view);
template Result<std::vector<DealTaxReturnFile>> read_data_list(const Json&, std::string_view);
template Result<std::vector<DealCreditReportFile>> read_data_list(const Json&, std::string_view);

Result<std::vector<DealBankStatementFile>> read_bank_statements(const Json& answer) {
  return read_data_list<DealBankStatementFile>(answer, "bank statements");
}
Result<std::vector<DealTaxReturnFile>> read_tax_returns(const Json& answer) {
  return read_data_list<DealTaxReturnFile>(answer, "tax returns");
}
Result<std::vector<DealCreditReportFile>> read_credit_reports(const Json& answer) {
  return read_data_list<DealCreditReportFile>(answer, "credit reports");
}

}  // namespace vantrel::records

// Counterparts of the VANTREL_RECORD_EXTERN lines in the header; keep both lists the same.
VANTREL_RECORD_INSTANTIATE(vantrel::records::BankStatementPosition)
VANTREL_RECORD_INSTANTIATE(vantrel::records::BankStatementPeriod)
VANTREL_RECORD_INSTANTIATE(vantrel::records::BankStatementRollup)
VANTREL_RECORD_INSTANTIATE(vantrel::records::DealBankStatementFile)
VANTREL_RECORD_INSTANTIATE(vantrel::records::DealTaxReturnYear)
VANTREL_RECORD_INSTANTIATE(vantrel::records::DealTaxReturnFile)
VANTREL_RECORD_INSTANTIATE(vantrel::records::DealCreditReportFile)
VANTREL_RECORD_INSTANTIATE(vantrel::records::DealCreditTradeline)
