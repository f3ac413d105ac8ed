// TScanProgress: the progress of a statement's walk over the row combinations of its source
// tables, reported to the statement in steps of the session's percentage. Used by the SELECT,
// UPDATE and DELETE loops on the statement's thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "db/sql/data_query.h"

namespace kestrova {

// Reported whenever the driving table moves on to another record, within 0 to 100 whatever the
// count does meanwhile.
class TScanProgress {
 public:
  TScanProgress(TDataQuery& query, int32_t total)
      : FQuery(query), FTotal(total), FStep(std::max<uint16_t>(query.GetProgressPercent(), 1)) {}

  void DrivingRowRead(int32_t recordNumber, bool& abort) {
    // The first combination's driving row is remembered, not reported.
    if (!FStarted || recordNumber == FRemembered) {
      FStarted = true;
      FRemembered = recordNumber;
      return;
    }
    FRemembered = recordNumber;
    // Another program may append while the scan runs: never past 100, never by zero.
    const double share = FTotal > 0 ? static_cast<double>(FVisited) / FTotal : 1.0;
    const int32_t percent = std::clamp<int32_t>(static_cast<int32_t>(std::lround(share * 100)), 0, 100);
    if (percent >= FLastReported + FStep) {
      FQuery.DoQueryProgress(static_cast<uint16_t>(percent), abort);
      FLastReported = percent;
    }
    ++FVisited;
  }

  void Finish(bool& abort) {
    if (FLastReported != 100) FQuery.DoQueryProgress(100, abort);
    FLastReported = 100;
  }

 private:
  TDataQuery& FQuery;
  int32_t FTotal;
  int32_t FStep;
  int32_t FVisited = 1;
  int32_t FLastReported = 0;
  int32_t FRemembered = 0;
  bool FStarted = false;
};

}  // namespace kestrova
