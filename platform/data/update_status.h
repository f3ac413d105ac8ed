// TUpdateStatus, what has become of a record since its last check point (unchanged,
// modified, inserted, deleted), and the set of such statuses. Plain values; any thread.
#pragma once

#include <cstdint>

#include "platform/base/enum_set.h"

// One byte wherever a record keeps it.
enum TUpdateStatus : uint8_t { usUnmodified, usModified, usInserted, usDeleted };
using TUpdateStatusSet = kestrova::EnumSet<TUpdateStatus>;
