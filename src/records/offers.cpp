/*
 * Instantiates the record code for the three types of offers.hpp.
 */
#include "records/offers.hpp"

VANTREL_RECORD_INSTANTIATE(vantrel::records::DealOffer)
VANTREL_RECORD_INSTANTIATE(vantrel::records::DealContract)
VANTREL_RECORD_INSTANTIATE(vantrel::records::DealProcessingStart)
