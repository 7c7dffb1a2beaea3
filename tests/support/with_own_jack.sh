#!/bin/sh
# Runs a test with a JACK server of its own (the dummy backend at the suite's rate and period), so
# that a long test of the application needs no turn on the suite's shared server. The server ends
# with the test.
name="lumerand-own-$$"
JACK_NO_AUDIO_RESERVATION=1 jackd --no-realtime -n "$name" -d dummy -r 48000 -p 256 >/dev/null 2>&1 &
server=$!
stop() { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; }
trap stop EXIT INT TERM
if ! timeout 30 jack_wait -w -s "$name" >/dev/null 2>&1; then
  echo "the test's own JACK server did not start" >&2
  exit 1
fi
JACK_DEFAULT_SERVER="$name"
export JACK_DEFAULT_SERVER
"$@"
