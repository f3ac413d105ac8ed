// The seek rule the components' table image and BLOB streams share: the engine's offsets are
// 32-bit while the platform's streams are 64-bit, so a position outside 0 .. 2,147,483,647 is
// refused before it reaches the engine. Plain arithmetic; any thread.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "platform/io/stream.h"

namespace kestrova {

inline constexpr std::int64_t MaxEnginePosition = std::numeric_limits<int32_t>::max();

// The position a seek reaches (origin 0 from the start, 1 from current, 2 from size; any other
// origin stays), or none when it falls outside the engine's range.
inline std::optional<int32_t> EngineSeekPosition(int32_t current, int32_t size, std::int64_t offset,
                                                 TSeekOrigin origin) {
  // Offsets beyond twice the range cannot land inside it; cutting them first avoids overflow.
  if (offset > 2 * MaxEnginePosition || offset < -2 * MaxEnginePosition) return std::nullopt;
  std::int64_t position = current;
  if (origin == soBeginning) position = offset;
  if (origin == soCurrent) position = std::int64_t{current} + offset;
  if (origin == soEnd) position = std::int64_t{size} + offset;
  if (position < 0 || position > MaxEnginePosition) return std::nullopt;
  return static_cast<int32_t>(position);
}

}  // namespace kestrova
