/*
 * Holds the instantiations of the four policy records that the header declares extern.
 */
#include "features/definitions/column_policies.hpp"

VANTREL_RECORD_INSTANTIATE(vantrel::records::ColumnAudience)
VANTREL_RECORD_INSTANTIATE(vantrel::records::ColumnPolicy)
VANTREL_RECORD_INSTANTIATE(vantrel::records::ColumnPolicyList)
VANTREL_RECORD_INSTANTIATE(vantrel::records::EffectiveColumnPolicy)
