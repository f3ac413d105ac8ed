// Request items of the cursor's remote branches: a text as its characters, a flag as one byte.
// For the cursor's own files (cursor/*.cpp); the caller's thread owns the session.
#pragma once

#include <cstdint>
#include <string>

#include "db/engine/data_session.h"

namespace kestrova {

inline void PackRemoteText(TDataSession& session, const std::string& text) {
  session.Pack(text.data(), static_cast<int32_t>(text.size()));
}

inline void PackRemoteFlag(TDataSession& session, bool flag) {
  const uint8_t byte = flag ? 1 : 0;
  session.Pack(&byte, 1);
}

}  // namespace kestrova
