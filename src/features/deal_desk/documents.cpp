/*
 * Instantiates the four records declared extern in documents.hpp; keep both lists in step.
 */
#include "features/deal_desk/documents.hpp"

VANTREL_RECORD_INSTANTIATE(vantrel::records::SignatureSigner)
VANTREL_RECORD_INSTANTIATE(vantrel::records::SignatureRequest)
VANTREL_RECORD_INSTANTIATE(vantrel::records::ExecutedDocument)
VANTREL_RECORD_INSTANTIATE(vantrel::records::RenderedPaper)
