/*
 * Instantiates the record code for the five call and text log types declared in the header.
 */
#include "records/call_logs.hpp"

VANTREL_RECORD_INSTANTIATE(vantrel::records::AppCallDetail)
VANTREL_RECORD_INSTANTIATE(vantrel::records::AppCallLogEntry)
VANTREL_RECORD_INSTANTIATE(vantrel::records::AppTextLogDetail)
VANTREL_RECORD_INSTANTIATE(vantrel::records::AppTextLogEntry)
VANTREL_RECORD_INSTANTIATE(vantrel::records::CallEntry)
