#!/bin/sh
# Runs a test on a virtual display of its own, which ends with the test:
#   with_own_display.sh <width>x<height>x<depth> [dpi] -- <command> [args ...]
# Xvfb picks a free display number itself (-displayfd) and says which once it takes connections:
# tests started at the same moment never reach for the same number, so such tests need no turns.
# Before the test the window-manager atoms a desktop session names at start are named: the
# framework sets window properties under them, and under atom 0 the server ends the program with
# BadAtom.
screen=$1; shift
dpi=""
if [ "$1" != "--" ]; then dpi=$1; shift; fi
shift   # --

ready=$(mktemp) || exit 1
if [ -n "$dpi" ]; then
  Xvfb -displayfd 3 -screen 0 "$screen" -dpi "$dpi" -nolisten tcp -noreset 3>"$ready" >/dev/null 2>&1 &
else
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$ready" >/dev/null 2>&1 &
fi
server=$!
stop() { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$ready"; }
trap stop EXIT
trap 'exit 143' INT TERM

# Bounded: a loaded machine starts a server in well under a minute.
number=""
tries=0
while [ -z "$number" ]; do
  if ! kill -0 "$server" 2>/dev/null || [ "$tries" -ge 1200 ]; then
    echo "the test's own virtual display did not start" >&2
    exit 1
  fi
  sleep 0.05
  tries=$((tries + 1))
  number=$(sed -n '1{/^[0-9][0-9]*$/p}' "$ready")
done
DISPLAY=":$number"
export DISPLAY

for atom in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW WM_CHANGE_STATE WM_STATE \
            _NET_WM_PING _NET_WM_WINDOW_TYPE _NET_WM_STATE _NET_WM_STATE_HIDDEN; do
  xprop -root -f _LUMERAND_ATOM 32a -set _LUMERAND_ATOM "$atom"
done
xprop -root -remove _LUMERAND_ATOM

"$@"
status=$?
exit "$status"
