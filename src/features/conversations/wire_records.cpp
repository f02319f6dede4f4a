/*
 * Provides the single instantiation of the record code that the header declares extern for these
 * five records.
 */
#include "features/conversations/wire_records.hpp"

VANTREL_RECORD_INSTANTIATE(vantrel::records::AppConversationRecord)
VANTREL_RECORD_INSTANTIATE(vantrel::records::AppConversation)
VANTREL_RECORD_INSTANTIATE(vantrel::records::AppTextDetail)
VANTREL_RECORD_INSTANTIATE(vantrel::records::AppDelivery)
VANTREL_RECORD_INSTANTIATE(vantrel::records::AppMessage)
