// TProgressReport: the percentages a long cursor operation reports through one of the cursor's
// progress notifications, throttled to the session's progress step. Used inside the cursor's own
// files only, by the thread that runs the operation.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

#include "db/engine/data_cursor.h"

namespace kestrova {

// Reports a truncated percentage whenever it reached the last report plus the session's step,
// and 100 at the end unless already reported.
class TProgressReport {
 public:
  // report receives each percentage (a stepped notification binds its step text there).
  TProgressReport(const TDataCursor& cursor, std::function<void(uint16_t)> report)
      : FReport(std::move(report)), FStep(std::max<uint16_t>(cursor.GetProgressPercent(), 1)) {}
  TProgressReport(TDataCursor& cursor, void (TDataCursor::*report)(uint16_t))
      : TProgressReport(cursor, [&cursor, report](uint16_t percent) { (cursor.*report)(percent); }) {}

  void Update(int64_t done, int64_t total) {
    const int64_t percent = total <= 0 ? 100 : std::clamp<int64_t>(done * 100 / total, 0, 100);
    if (percent >= FLast + FStep) Send(static_cast<uint16_t>(percent));
  }
  void Finish() {
    if (FLast != 100) Send(100);
  }

 private:
  void Send(uint16_t percent) {
    FLast = percent;
    FReport(percent);
  }

  std::function<void(uint16_t)> FReport;
  int32_t FStep;
  int32_t FLast = 0;
};

}  // namespace kestrova
