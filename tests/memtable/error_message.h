// The message of the exception an action raises, for the memory-table tests that check fixed
// error texts. One thread.
#pragma once

#include <functional>
#include <string>

namespace memtable_test {

// The message of the E the action raises; "(no error)" when it raises nothing.
template <class E>
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const E& e) {
    return e.Message();
  }
  return "(no error)";
}

}  // namespace memtable_test
