/*
 * Emits the text reader, value reader, text writer and value writer of each record listed here as
 * explicit template instantiations, giving other translation units one compiled copy to link
 * against.
 */
#include "records/envelopes.hpp"

// A record declared with VANTREL_RECORD_EXTERN needs its matching line at global scope, or files
// using its codecs can fail to link.
VANTREL_RECORD_INSTANTIATE(vantrel::records::Pagination)
VANTREL_RECORD_INSTANTIATE(vantrel::records::Count)
VANTREL_RECORD_INSTANTIATE(vantrel::records::StartData)
VANTREL_RECORD_INSTANTIATE(vantrel::records::SessionPair)
VANTREL_RECORD_INSTANTIATE(vantrel::records::PairWithAccount)
VANTREL_RECORD_INSTANTIATE(vantrel::records::ErrorBody)
VANTREL_RECORD_INSTANTIATE(vantrel::records::ErrorAnswer)
VANTREL_RECORD_INSTANTIATE(vantrel::records::WorkspacePreferenceRow)
VANTREL_RECORD_INSTANTIATE(vantrel::records::PreferencesAnswer)
