// The engine's operating-system layer: every call the engine makes on the operating system
// (critical sections, files, byte-range locks, error mapping, locale comparison and case
// mapping, names and directories) goes through these functions. Any thread.
#pragma once

#include <cstdint>

// The operating system's last error number of the calling thread (errno).
int32_t OSLastError();

// The last error that the remote transport recorded for the calling thread.
int32_t OSLastSocketError();
