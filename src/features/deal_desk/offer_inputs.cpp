/*
 * Holds the instantiations of the input records that the header declares extern.
 */
#include "features/deal_desk/offer_inputs.hpp"

VANTREL_RECORD_INSTANTIATE(vantrel::records::ShareOfferInput)
VANTREL_RECORD_INSTANTIATE(vantrel::records::UpdateOfferInput)
VANTREL_RECORD_INSTANTIATE(vantrel::records::ContractSignerInput)
