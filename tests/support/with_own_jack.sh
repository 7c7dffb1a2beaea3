#!/bin/sh
# Runs a test with a JACK server of its own (the dummy backend at the suite's rate and period), so
# that tests of the audio path need no turns on a shared server. The server ends with the test.
# Servers started at the same moment trip over each other in JACK's shared registry ("Failed to
# open server"), so a server starts only while it holds a lock that every start on the machine
# takes (a second or two each). The registry holds eight servers of a user at most ("Too many
# servers already active"), whoever started them: a start that fails is tried again every two
# seconds, for five minutes at most, so the suite's audio tests wait for a free place.
name="lumerand-own-$$"
lock="${TMPDIR:-/tmp}/lumerand-jack-start.lock"
server=""
stop() {   # under the lock too: a server leaving takes itself out of the same registry
  [ -n "$server" ] || return 0
  exec 9>>"$lock"
  flock -w 30 9
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  exec 9>&-
}
trap stop EXIT
trap 'exit 143' INT TERM

attempt=1
while :; do
  exec 9>>"$lock"
  if flock -w 120 9; then
    JACK_NO_AUDIO_RESERVATION=1 jackd --no-realtime -n "$name" -d dummy -r 48000 -p 256 >/dev/null 2>&1 9>&- &
    server=$!
    up=1
    tries=0
    while [ "$tries" -lt 300 ] && kill -0 "$server" 2>/dev/null; do
      if [ "$(jack_wait -c -s "$name" 2>/dev/null 9>&-)" = "running" ]; then up=0; break; fi
      sleep 0.1
      tries=$((tries + 1))
    done
  else
    up=1
  fi
  exec 9>&-
  [ "$up" -eq 0 ] && break
  stop
  server=""
  if [ "$attempt" -ge 150 ]; then
    echo "the test's own JACK server did not start (eight servers are the most one user can run)" >&2
    exit 1
  fi
  attempt=$((attempt + 1))
  sleep 2
done

JACK_DEFAULT_SERVER="$name"
export JACK_DEFAULT_SERVER
"$@"
status=$?
exit "$status"
