/*
 * Instantiates the shell records that the header declares extern.
 */
#include "records/shell_records.hpp"

// RendererLine belongs to the log namespace and has no extern line in the header to match.
VANTREL_RECORD_INSTANTIATE(vantrel::records::Settings)
VANTREL_RECORD_INSTANTIATE(vantrel::records::ReceiptWatermark)
VANTREL_RECORD_INSTANTIATE(vantrel::records::ScreenCaptureShellState)
VANTREL_RECORD_INSTANTIATE(vantrel::records::ClientErrorReport)
VANTREL_RECORD_INSTANTIATE(vantrel::records::EmailPreviewLink)
VANTREL_RECORD_INSTANTIATE(vantrel::records::Enrollment)
VANTREL_RECORD_INSTANTIATE(vantrel::records::CallingLine)
VANTREL_RECORD_INSTANTIATE(vantrel::records::ZoomPhoneWindowResult)
