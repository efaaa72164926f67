#!/usr/bin/env bash
# scripts/xvfb-exec over a stand-in X server that lets its first TERM go by, as the real one does when
# the signal lands just before it sleeps: the wrapper still ends, with its command's exit status, and
# leaves no server behind.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$work/bin"
cat >"$work/bin/Xvfb" <<'SERVER'
#!/bin/sh
echo $$ >"$XVFB_TEST_PIDFILE"
trap 'trap - TERM' TERM
echo 97 >&3
exec 3>&-
while :; do sleep 0.05; done
SERVER
chmod +x "$work/bin/Xvfb"

export XVFB_TEST_PIDFILE="$work/server.pid"
status=0
PATH="$work/bin:$PATH" timeout 30 "$root/scripts/xvfb-exec" sh -c '[ "$DISPLAY" = ":97" ] || exit 1; exit 7' ||
  status=$?
[ "$status" != 124 ] || fail "the wrapper was still waiting for its server after 30 s"
[ "$status" = 7 ] || fail "expected the command's exit status 7, got $status"
server=$(cat "$work/server.pid")
if kill -0 "$server" 2>/dev/null; then
  kill -KILL "$server"
  fail "the server was left running"
fi
echo "xvfb-exec script: ok"
