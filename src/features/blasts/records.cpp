/*
 * Holds the single instantiation of the record code for the blast types, which the header declares
 * extern for the code that includes it.
 */
#include "features/blasts/records.hpp"

VANTREL_RECORD_INSTANTIATE(vantrel::records::AppBlast)
VANTREL_RECORD_INSTANTIATE(vantrel::records::AppBlastCounts)
VANTREL_RECORD_INSTANTIATE(vantrel::records::AppBlastStats)
VANTREL_RECORD_INSTANTIATE(vantrel::records::AppBlastStatusCounts)
VANTREL_RECORD_INSTANTIATE(vantrel::records::AppBlastSummary)
VANTREL_RECORD_INSTANTIATE(vantrel::records::AppBlastReportRecipient)
VANTREL_RECORD_INSTANTIATE(vantrel::records::AppBlastReport)
