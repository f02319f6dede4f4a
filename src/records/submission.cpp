/*
 * Instantiates the two submission records that the header declares extern.
 */
#include "records/submission.hpp"

VANTREL_RECORD_INSTANTIATE(vantrel::records::ServerCapitalSource)
VANTREL_RECORD_INSTANTIATE(vantrel::records::ServerSubmission)
