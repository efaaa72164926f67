#!/bin/sh
# The share of a headless demo run spent finding the next device event, from a perf profile:
# the timeline's own functions and the devices' next-event questions, summed over several runs of
# the short demo disc (one run is too short for enough samples).
# usage: bench/timeline_share.sh [build dir] [runs]
set -e
B=${1:-build}
N=${2:-20}
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
perf record -q -F 4000 -o "$OUT/perf.data" -- sh -c \
  "for i in \$(seq $N); do $B/psx-runtime --headless --disc $B/demo/demo_short_single.cue --memcard-dir $OUT >/dev/null 2>&1; done" \
  2>/dev/null
uptime
perf report -i "$OUT/perf.data" --no-children --sort symbol 2>/dev/null | grep -v '^#' | grep -v '^$' |
  awk '{ sub("%", "", $1); print $1, $3 }' > "$OUT/rows"
head -25 "$OUT/rows"
awk '
  $2 ~ /^(psx_timeline_|dma_cycles_to_internal_event|dma_countdown_only|dma_registers_quiet|interrupts_cycles_to_vblank_service|set_deadline|psx_spu_sample_event_cycles_to_next|psx_devices_recompute_deadline|timers_cycles_to_irq|cdrom_cycles_to_irq|sio_cycles_to_irq|timers_countdown_only|cdrom_countdown_only|sio_countdown_only|look_again|polled_next_event)/ {
    s += $1; printf "  next-event  %6.2f%%  %s\n", $1, $2 }
  END { printf "next-event share: %.2f%%\n", s }' "$OUT/rows"
