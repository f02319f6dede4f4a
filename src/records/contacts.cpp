/*
 * Instantiates the record code for the three contact and participant types.
 */
#include "records/contacts.hpp"

VANTREL_RECORD_INSTANTIATE(vantrel::records::AppRecordContact)
VANTREL_RECORD_INSTANTIATE(vantrel::records::ContactImport)
VANTREL_RECORD_INSTANTIATE(vantrel::records::AddParticipantInput)
