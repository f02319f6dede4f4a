/*
 * Instantiates the record code for the seven types of files.hpp, matching the extern list at the
 * end of that header.
 */
#include "records/files.hpp"

VANTREL_RECORD_INSTANTIATE(vantrel::records::DriveFile)
VANTREL_RECORD_INSTANTIATE(vantrel::records::DriveFilePage)
VANTREL_RECORD_INSTANTIATE(vantrel::records::OneDriveFile)
VANTREL_RECORD_INSTANTIATE(vantrel::records::OneDriveFilePage)
VANTREL_RECORD_INSTANTIATE(vantrel::records::CloudFileBytes)
VANTREL_RECORD_INSTANTIATE(vantrel::records::PickedFile)
VANTREL_RECORD_INSTANTIATE(vantrel::records::ExampleFile)
