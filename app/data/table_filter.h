// How the program filters a table or memory table: the filter switched off, its text replaced and
// switched on again, so that the rows are read afresh through the new text whether or not a filter
// was on before. User-interface thread, as the dataset it filters.
#pragma once

#include <string>

class TDataSet;

namespace kestrova {

void FilterTable(TDataSet& table, const std::string& filter);

}  // namespace kestrova
