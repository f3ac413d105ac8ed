// A scan reports its progress at exactly the percentages of the plain rule: after the first row,
// each row read makes the share read so far (rounded to a whole percent) a report when it has
// moved on by the session's step since the last report, and the end reports 100 once.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "db/sql/select_test_support.h"

namespace kestrova::sql_tests {
namespace {

struct TRecorded {
  std::vector<uint16_t> Reported;
  static bool Callback(intptr_t userData, TQueryStatementBase*, uint16_t percent, bool&) {
    reinterpret_cast<TRecorded*>(userData)->Reported.push_back(percent);
    return true;
  }
};

// The reports of a scan over rows rows with a step of step percent, by the plain rule.
std::vector<uint16_t> Expected(int32_t rows, int32_t step) {
  std::vector<uint16_t> reported;
  int32_t last = 0;
  for (int32_t visited = 1; visited < rows; ++visited) {
    const int32_t percent = std::clamp<int32_t>(
        static_cast<int32_t>(std::lround(static_cast<double>(visited) / rows * 100)), 0, 100);
    if (percent >= last + step) {
      reported.push_back(static_cast<uint16_t>(percent));
      last = percent;
    }
  }
  if (last != 100) reported.push_back(100);
  return reported;
}

class TScanProgressTest : public TSelectTest {};

}  // namespace

TEST_F(TScanProgressTest, ReportsComeAtThePercentagesOfThePlainRule) {
  CreateTable("Numbers", {Field(1, "N", dtInteger)});
  int32_t inserted = 0;
  for (const int32_t rows : {1, 2, 3, 7, 133, 1001}) {
    std::vector<TRow> more;
    for (; inserted < rows; ++inserted) more.push_back({inserted});
    Insert("Numbers", more);
    for (const uint16_t steps : {uint16_t{1}, uint16_t{3}, uint16_t{20}, uint16_t{100}, uint16_t{0}}) {
      SCOPED_TRACE(std::to_string(rows) + " rows, " + std::to_string(steps) + " steps");
      Session.SetProgress(steps);
      for (const char* text : {"SELECT N FROM Numbers", "SELECT SUM(N) FROM Numbers WHERE N >= 0"}) {
        SCOPED_TRACE(text);
        TQueryStatement& statement = Prepare(text);
        TRecorded progress;
        statement.SetQueryProgressCallback(reinterpret_cast<intptr_t>(&progress), TRecorded::Callback);
        Execute(statement);
        EXPECT_EQ(progress.Reported, Expected(rows, std::max<int32_t>(Session.GetProgressPercent(), 1)));
      }
    }
  }
}

}  // namespace kestrova::sql_tests
