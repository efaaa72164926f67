#!/usr/bin/env bash
# scripts/fuzz over stand-in targets (small scripts that take libFuzzer's arguments): with fewer jobs
# than targets every target is waited for and reported, a clean run leaves no scratch folder, and one
# crashing target fails the run and keeps its log.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_targets() {  # $1: folder, $2: name of the target that crashes ("" for none)
  mkdir -p "$1/bin" "$1/corpus"
  : >"$1/fuzz_targets.txt"
  for i in $(seq 1 11); do
    local t="$1/bin/fuzz_t$i"
    if [ "fuzz_t$i" = "$2" ]; then
      printf '#!/bin/sh\necho "==1==ERROR: AddressSanitizer: planted"\nexit 1\n' >"$t"
    else
      # Uneven run times, so that the targets end out of the order they started in.
      printf '#!/bin/sh\nsleep 0.%s\nexit 0\n' "$(( (i * 7) % 5 ))" >"$t"
    fi
    chmod +x "$t"
    echo "$t $1/corpus" >>"$1/fuzz_targets.txt"
  done
}

fail() { echo "FAIL: $*"; exit 1; }

# Every target passes.
make_targets "$work/clean" ""
mkdir -p "$work/tmp-clean"
out=$(TMPDIR="$work/tmp-clean" PSX_FUZZ_JOBS=3 "$root/scripts/fuzz" "$work/clean" 1 2>&1) ||
  fail "a run whose targets all pass failed: $out"
[ "$(grep -c ' ok$' <<<"$out")" = 11 ] || fail "expected 11 ok lines: $out"
grep -q "not a child" <<<"$out" && fail "the script waited for a process it did not start: $out"
[ -z "$(ls -A "$work/tmp-clean")" ] || fail "a clean run left its scratch folder: $(ls "$work/tmp-clean")"

# One target crashes.
make_targets "$work/crash" "fuzz_t5"
mkdir -p "$work/tmp-crash"
if out=$(TMPDIR="$work/tmp-crash" PSX_FUZZ_JOBS=3 "$root/scripts/fuzz" "$work/crash" 1 2>&1); then
  fail "a run with a crashing target passed: $out"
fi
grep -q "fuzz: fuzz_t5 FAILED" <<<"$out" || fail "the crashing target is not named: $out"
[ "$(grep -c ' ok$' <<<"$out")" = 10 ] || fail "expected the other 10 targets ok: $out"
ls "$work"/tmp-crash/psx-fuzz-*/fuzz_t5.log >/dev/null 2>&1 || fail "the crash's log was not kept"
echo "fuzz script: ok"
