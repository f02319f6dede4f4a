/*
 * Holds the explicit instantiations for the header's extern list; the two lists must name the same
 * types.
 */
#include "features/boards/records.hpp"

VANTREL_RECORD_INSTANTIATE(vantrel::features::boards::Board)
VANTREL_RECORD_INSTANTIATE(vantrel::features::boards::BoardCopy)
VANTREL_RECORD_INSTANTIATE(vantrel::features::boards::BoardActionRow)
VANTREL_RECORD_INSTANTIATE(vantrel::features::boards::WorkspaceMember)
VANTREL_RECORD_INSTANTIATE(vantrel::features::boards::WorkspaceSummary)
