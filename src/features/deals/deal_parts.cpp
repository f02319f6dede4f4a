/*
 * Gives each record type of deal_parts.hpp its instantiation line, matching the extern lines at
 * that header's end; a type added to one list belongs in the other too.
 */
#include "features/deals/deal_parts.hpp"

VANTREL_RECORD_INSTANTIATE(vantrel::records::RiskSignal)
VANTREL_RECORD_INSTANTIATE(vantrel::records::ApprovalSummary)
VANTREL_RECORD_INSTANTIATE(vantrel::records::DealOwner)
VANTREL_RECORD_INSTANTIATE(vantrel::records::MerchantProfile)
VANTREL_RECORD_INSTANTIATE(vantrel::records::LabelValue)
VANTREL_RECORD_INSTANTIATE(vantrel::records::DealIntelligence)
VANTREL_RECORD_INSTANTIATE(vantrel::records::DealFile)
VANTREL_RECORD_INSTANTIATE(vantrel::records::DealBanking)
VANTREL_RECORD_INSTANTIATE(vantrel::records::DealEconomics)
