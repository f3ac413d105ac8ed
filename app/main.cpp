// Entry point of Kestrova. Until the windows exist it reports the program's version.
#include <cstdio>

#include "app_version/version.h"

int main() {
  std::printf("Kestrova %s\n", KESTROVA_VERSION);
  return 0;
}
