// psx-runtime: the program. Everything happens in the host shell's start-up and run end.
#include "host.h"

int main(int argc, char **argv) { return psx_host_main(argc, argv, PSX_BUILD_IDENTITY); }
