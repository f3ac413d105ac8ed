/*
 * Hands the detail dataset to the platform link and keeps a typed pointer.
 */
#include "db/components/qorvex_master_data_link.h"

#include "db/components/qorvex_data_set.h"

TQORVEXMasterDataLink::TQORVEXMasterDataLink(TQORVEXDataSet* dataSet) : TMasterDataLink(dataSet), FDetail(dataSet) {}
