/*
 * Uploads the files picked by the user to one deal as documents of a single type. All arguments
 * are checked before the first file is sent, and the files then go through the shared upload to
 * the deal's row. The answer is the number stored, or an error.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "features/deals/command_groups.hpp"
#include "features/deals/deal_records.hpp"
#include "features/deals/deal_row.hpp"
#include "features/files/files.hpp"
#include "records/files.hpp"
#include "shell/app.hpp"

namespace vantrel::features::deals {

namespace {

// Keep the 9 in step with the list: a larger count would add empty entries, and a blank document
// type would then pass the check.
constexpr std::array<std::string_view, 9> kDocumentTypes{
    "bank_statement", "tax_return", "credit_report", "contract", "drivers_license",
    "voided_check",   "application", "ar_report",   "other"};

// Files go up strictly one after another; a failure stops the rest and says how many were stored.
Result<DealDocumentUpload> upload_deal_documents(std::string id, std::vector<records::PickedFile> picked,
                                                 std::string document_type, shell::App& app) {
  if (picked.empty()) return fail("Pick at least one file to upload.");
  if (std::find(kDocumentTypes.begin(), kDocumentTypes.end(), document_type) == kDocumentTypes.end())
    return fail("That document type is not one this app defines.");
  const auto deal_id = text::trim_white_space(id);
  if (auto ok = check_deal_id(deal_id); !ok) return std::unexpected(ok.error());
  for (size_t k = 0; k < picked.size(); ++k) {
    auto uploaded = files::upload_file_to_row(app, "deals", deal_id, picked[k], document_type);
    if (uploaded) continue;
    // Nothing was stored yet, so the error goes back as it came.
    if (k == 0) return std::unexpected(std::move(uploaded.error()));
    // Here `k` is the count stored before the failure: if the third of five fails, the message
    // says 2 of 5.
    return fail(fmt::format("{} — {} of {} files were already on the deal.", uploaded.error().message, k,
                            picked.size()));
  }
  return DealDocumentUpload{picked.size()};
}

}  // namespace

void register_deal_upload_commands(shell::CommandTable& t) {
  t.async("upload_deal_documents", upload_deal_documents, {"id", "files", "documentType", "app"});
}

}  // namespace vantrel::features::deals
