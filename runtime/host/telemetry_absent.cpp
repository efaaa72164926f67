// Stand-in for the video telemetry until it is built: compositions and presents are not kept.
#include "host.h"

extern "C" {
int psx_video_telemetry_compose(int, int, int, int, int, int, int, int) { return 0; }
void psx_video_telemetry_present(int) {}
}
