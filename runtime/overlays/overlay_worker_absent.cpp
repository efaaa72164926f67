// Stand-in for the overlay compile worker until native overlays are built: there is no capture
// store, shard loader or toolchain to prepare, so the worker ends at once.
#include "overlay_worker.h"
#include "overlays.h"

void overlay_worker_main(const OverlayWorkerInputs &) {}
