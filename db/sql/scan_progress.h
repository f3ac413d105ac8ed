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
      : FQuery(query), FTotal(total), FStep(std::max<uint16_t>(query.GetProgressPercent(), 1)) {
    AimAtNextStep();
  }

  void DrivingRowRead(int32_t recordNumber, bool& abort) {
    // The first combination's driving row is remembered, not reported.
    if (!FStarted || recordNumber == FRemembered) {
      FStarted = true;
      FRemembered = recordNumber;
      return;
    }
    FRemembered = recordNumber;
    // The percentage is worked out only where it reaches the next step.
    if (FVisited >= FNextStepAt) {
      const int32_t percent = PercentAt(FVisited);
      if (percent >= FLastReported + FStep) {
        FQuery.DoQueryProgress(static_cast<uint16_t>(percent), abort);
        FLastReported = percent;
      }
      ++FVisited;
      AimAtNextStep();
      return;
    }
    ++FVisited;
  }

  void Finish(bool& abort) {
    if (FLastReported != 100) FQuery.DoQueryProgress(100, abort);
    FLastReported = 100;
  }

 private:
  // Another program may append while the scan runs: never past 100, never by zero.
  int32_t PercentAt(int64_t visited) const {
    const double share = FTotal > 0 ? static_cast<double>(visited) / FTotal : 1.0;
    return std::clamp<int32_t>(static_cast<int32_t>(std::lround(share * 100)), 0, 100);
  }

  // The first visit from the present one whose percentage reaches the next step (the percentage
  // never falls as visits grow): found from an estimate by the same calculation.
  void AimAtNextStep() {
    const int32_t target = FLastReported + FStep;
    if (target > 100) {
      FNextStepAt = INT64_MAX;
      return;
    }
    int64_t visit = FVisited;
    if (FTotal > 0) visit = std::max<int64_t>(visit, (int64_t{2} * target - 1) * FTotal / 200 - 1);
    while (visit > FVisited && PercentAt(visit - 1) >= target) --visit;
    while (PercentAt(visit) < target) ++visit;
    FNextStepAt = visit;
  }

  TDataQuery& FQuery;
  int32_t FTotal;
  int32_t FStep;
  int32_t FVisited = 1;
  int32_t FLastReported = 0;
  int32_t FRemembered = 0;
  bool FStarted = false;
  int64_t FNextStepAt = 0;
};

}  // namespace kestrova
