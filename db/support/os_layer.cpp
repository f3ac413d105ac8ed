#include "db/support/os_layer.h"

#include <cerrno>

int32_t OSLastError() { return errno; }

int32_t OSLastSocketError() { return 0; }
