// The fuzz targets' one way to report a fault: an impossible outcome ends the process, which the
// fuzzer and the corpus replay both take for a failure.
#pragma once

#include <cstdlib>

namespace kestrova::fuzz {

inline void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace kestrova::fuzz
