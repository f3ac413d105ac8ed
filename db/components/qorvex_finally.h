// The dataset components' one try-finally: a step that must run after a body whether the body
// fails or not (states restored, cursors and filters let go). Any thread.
#pragma once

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

}  // namespace kestrova
