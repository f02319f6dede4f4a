/*
 * Instantiates the record machinery of the five merchants records here, one line for each extern
 * declaration at the end of their header.
 */
#include "features/merchants/records.hpp"

VANTREL_RECORD_INSTANTIATE(vantrel::features::merchants::MerchantOwner)
VANTREL_RECORD_INSTANTIATE(vantrel::features::merchants::Merchant)
VANTREL_RECORD_INSTANTIATE(vantrel::features::merchants::MerchantPage)
VANTREL_RECORD_INSTANTIATE(vantrel::features::merchants::BulkMerchantFailure)
VANTREL_RECORD_INSTANTIATE(vantrel::features::merchants::BulkMerchantResult)
