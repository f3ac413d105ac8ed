// The program's title, shared by the entry point and the windows.
#pragma once

namespace kestrova {
inline constexpr const char* ApplicationTitle = "Kestrova";
}
