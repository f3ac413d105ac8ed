/*
 * Swaps a dataset's filter text while filtering is off, then filters anew.
 */
#include "app/data/table_filter.h"

#include "platform/data/data_set.h"

namespace kestrova {

void FilterTable(TDataSet& table, const std::string& filter) {
  table.SetFiltered(false);
  table.SetFilter(filter);
  table.SetFiltered(true);
}

}  // namespace kestrova
