/*
 * Provides the record instantiation that the header declares as extern.
 */
#include "features/compliance/kyc.hpp"

VANTREL_RECORD_INSTANTIATE(vantrel::records::AppSuperKYCSettings)
