// The data module's report rows and text exports.
#include "app/data/data_module.h"
#include "platform/base/exceptions.h"

void TdmodMain::BuildReportRows(bool) { throw Exception("Report rows are not available yet."); }

bool TdmodMain::WritePicksText(std::string& message) {
  message = "The picks text file is not available yet.";
  return false;
}

bool TdmodMain::WriteRankingText(std::string& message) {
  message = "The standings text file is not available yet.";
  return false;
}
