/*
 * Instantiates the record code for the three column input types.
 */
#include "records/column_inputs.hpp"

VANTREL_RECORD_INSTANTIATE(vantrel::records::ColumnPatch)
VANTREL_RECORD_INSTANTIATE(vantrel::records::NewColumn)
VANTREL_RECORD_INSTANTIATE(vantrel::records::NewBoardColumn)
