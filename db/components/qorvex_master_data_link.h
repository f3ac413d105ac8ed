// TQORVEXMasterDataLink, a link by which a dataset of these components follows the record of a
// master dataset through the master's named fields; it behaves as the platform's master link.
// One thread, with both datasets.
#pragma once

#include "platform/data/master_data_link.h"

class TQORVEXDataSet;

class TQORVEXMasterDataLink : public TMasterDataLink {
 public:
  explicit TQORVEXMasterDataLink(TQORVEXDataSet* dataSet);

  // The detail dataset.
  TQORVEXDataSet* DetailQORVEXDataSet() const { return FDetail; }

 private:
  TQORVEXDataSet* FDetail;
};
