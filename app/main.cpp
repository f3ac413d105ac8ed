// Entry point of Kestrova: the program runs in the folder it is started in and reads nothing from
// its command line or environment.
#include "app/ui/program.h"

int main() { return kestrova::RunProgram(); }
