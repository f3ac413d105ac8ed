// The dataset components' one try-finally: a step that must run after a body whether the body
// fails or not (states restored, cursors and filters let go). Any thread.
#pragma once

#include <exception>

#include "platform/data/application.h"

namespace kestrova {

// Runs body, then restore, also when body raises (which is then raised again).
template <typename TBody, typename TRestore>
void WithRestore(TBody body, TRestore restore) {
  try {
    body();
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// Runs body; when it raises, runs undo and raises body's error again. A failure of undo itself is
// reported (ReportException), so the caller sees the error that started it.
template <typename TBody, typename TUndo>
void WithUndoOnFailure(TBody body, TUndo undo) {
  try {
    body();
  } catch (...) {
    try {
      undo();
    } catch (...) {
      ReportException(std::current_exception());
    }
    throw;
  }
}

}  // namespace kestrova
