// TScriptTotals: the rows and time a script reports, summed over its statements, where a
// ROLLBACK takes the rows back to their value at the START TRANSACTION before it. Used by the
// statement's thread.
#pragma once

#include <cstdint>

#include "db/sql/qorvexsq.h"

namespace kestrova {

class TScriptTotals {
 public:
  // The totals after the script's first statement.
  TScriptTotals(int32_t rows, double time) : Rows(rows), SavedRows(rows), Time(time) {}

  // One more statement of the script ran.
  void Add(uint8_t kind, int32_t rows, double time) {
    Time += time;
    if (kind == skStartTransaction) {
      SavedRows = Rows;
    } else if (kind == skRollback) {
      Rows = SavedRows;
    } else {
      Rows += rows;
    }
  }

  int32_t Rows;
  int32_t SavedRows;
  double Time;
};

}  // namespace kestrova
