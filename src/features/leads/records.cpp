/*
 * Instantiates the record code for the three leads records declared in `records.hpp`.
 */
#include "features/leads/records.hpp"

VANTREL_RECORD_INSTANTIATE(vantrel::features::leads::LeadPage)
VANTREL_RECORD_INSTANTIATE(vantrel::features::leads::AppCallScript)
VANTREL_RECORD_INSTANTIATE(vantrel::features::leads::AppCallScriptList)
