#!/usr/bin/env bash
# Builds everything and runs every test: the main suite (GCC) under a virtual display with a JACK
# dummy audio server, then the non-GUI suite again built with Clang 14 and AddressSanitizer and
# UndefinedBehaviorSanitizer, so that both compilers build the engine and render the same samples,
# and 60 s of fuzzing for each of two readers.
#   tools/test.sh            all of it
#   LUMERAND_SKIP_ASAN=1     skip the sanitizer pass
#   LUMERAND_SKIP_FUZZ=1     skip the fuzzing
#   LUMERAND_TEST_ARGS=...   extra ctest arguments (e.g. "-R dsp_")
# The Clang builds run at the lowest priority while the main suite runs (the suite leaves cores
# idle: many of its tests wait for windows, audio periods or one another), and with four or more
# cores the two fuzzers run beside the sanitizer suite. Timings: docs/building.md.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${LUMERAND_BUILD_DIR:-$root/build}"
jobs="$(nproc)"

bash "$root/tools/setup.sh"

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
ccache --max-size=8G >/dev/null 2>&1 || true

cmake -S "$root" -B "$build/test" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMERAND_PLUGINS=ON
cmake --build "$build/test" -j "$jobs"

# Services the tests need: a virtual display and a JACK server with the dummy backend.
pids=()
clang_build=""
cleanup() {
  [ -n "$clang_build" ] && kill -- "-$clang_build" 2>/dev/null || true
  for p in "${pids[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]:-}"; do [ -n "$p" ] && wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

# ---- The Clang builds, behind the main suite ---------------------------------------------------
# The sanitizer build of the non-GUI suite, and the fuzzing build: a small Clang project of its own
# (libFuzzer with the address and undefined-behaviour checkers) holding only the saved-state reader,
# the track's parameter and document code, the room loading with its picture decoders, and the
# JUCE modules under them. They are built at nice 19 with half the cores, so the main suite's tests
# keep the processor they ask for even on two cores; the fuzzing build goes first, as its framework
# modules are the longest steps.
run_asan=""; [ -z "${LUMERAND_SKIP_ASAN:-}" ] && run_asan=1
run_fuzz=""; [ -z "${LUMERAND_SKIP_FUZZ:-}" ] && run_fuzz=1
side_jobs=$(( jobs / 2 )); [ "$side_jobs" -ge 1 ] || side_jobs=1
clang_log="$build/clang-builds.log"
if [ -n "$run_asan$run_fuzz" ]; then
  set -m   # the builds get a process group of their own, so an early exit can stop all of them
  (
    set -e
    if [ -n "$run_fuzz" ]; then
      cmake -S "$root/tests/fuzz" -B "$build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
      nice -n 19 cmake --build "$build/fuzz" -j "$side_jobs"
    fi
    if [ -n "$run_asan" ]; then
      cmake -S "$root" -B "$build/clang-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
            -DLUMERAND_WITH_JUCE=OFF -DLUMERAND_BENCH=OFF -DLUMERAND_SANITIZE=address
      nice -n 19 cmake --build "$build/clang-asan" -j "$side_jobs"
    fi
  ) >"$clang_log" 2>&1 &
  clang_build=$!
  set +m
fi

display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
Xvfb "$display" -screen 0 1920x1200x24 -dpi 96 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
export DISPLAY="$display"

export JACK_DEFAULT_SERVER="lumerand-test-$$"
export JACK_NO_AUDIO_RESERVATION=1
if ! pgrep -x jackd >/dev/null 2>&1 && ! pgrep -x jackdbus >/dev/null 2>&1; then
  rm -rf /dev/shm/jack* 2>/dev/null || true   # left behind by a server that was killed
fi
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$build/jackd.log" 2>&1 &
pids+=($!)
timeout 20 jack_wait -w -s "$JACK_DEFAULT_SERVER" >/dev/null
for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
# A desktop's window manager names the window-manager atoms when it starts; a bare Xvfb has none,
# and the framework then sets window properties under atom 0 (BadAtom ends the process). Name
# them here, so every test meets the server the way a desktop session leaves it.
for atom in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW WM_CHANGE_STATE WM_STATE \
            _NET_WM_PING _NET_WM_WINDOW_TYPE _NET_WM_STATE _NET_WM_STATE_HIDDEN; do
  xprop -root -f _LUMERAND_ATOM 32a -set _LUMERAND_ATOM "$atom"
done
xprop -root -remove _LUMERAND_ATOM

cd "$build/test"
ctest -j "$jobs" --output-on-failure --timeout 900 ${LUMERAND_TEST_ARGS:-}

if [ -n "$clang_build" ]; then
  if ! wait "$clang_build"; then
    clang_build=""
    tail -n 60 "$clang_log"
    echo "The Clang builds failed (whole log: $clang_log)" >&2
    exit 1
  fi
  clang_build=""
fi

# ---- Fuzzing the saved-state reader and the room files -----------------------------------------
# Each runs for 60 s from the committed seeds, the two side by side (and, with four or more cores,
# beside the sanitizer suite); any finding fails the run and leaves its input in "$build/fuzz/work"
# or "$build/fuzz/room-work".
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fuzzers=()
start_fuzzers() {
  rm -rf "$build/fuzz/work" "$build/fuzz/room-work"
  mkdir -p "$build/fuzz/work" "$build/fuzz/room-work"
  "$build/fuzz/saved_state_fuzz" -max_total_time=60 -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$build/fuzz/work/" "$build/fuzz/work" "$root/tests/fuzz/corpus" \
    >"$build/fuzz/saved_state_fuzz.log" 2>&1 &
  fuzzers+=($!)
  "$build/fuzz/room_files_fuzz" -max_total_time=60 -timeout=10 -rss_limit_mb=2048 -max_len=262144 \
    -artifact_prefix="$build/fuzz/room-work/" "$build/fuzz/room-work" "$root/tests/fuzz/room-corpus" \
    >"$build/fuzz/room_files_fuzz.log" 2>&1 &
  fuzzers+=($!)
  pids+=("${fuzzers[@]}")
}
finish_fuzzers() {
  local failed=0 name
  for i in 0 1; do
    name=$([ "$i" -eq 0 ] && echo saved_state_fuzz || echo room_files_fuzz)
    if wait "${fuzzers[$i]}"; then
      tail -n 3 "$build/fuzz/$name.log"
    else
      cat "$build/fuzz/$name.log"; echo "$name found a fault" >&2; failed=1
    fi
  done
  return "$failed"
}

asan_jobs="$jobs"
if [ -n "$run_fuzz" ] && [ "$jobs" -ge 4 ]; then
  start_fuzzers
  asan_jobs=$(( jobs - 2 ))
fi
if [ -n "$run_asan" ]; then
  cd "$build/clang-asan"
  ctest -j "$asan_jobs" --output-on-failure --timeout 900 ${LUMERAND_TEST_ARGS:-}
fi
if [ -n "$run_fuzz" ]; then
  [ "${#fuzzers[@]}" -gt 0 ] || start_fuzzers
  finish_fuzzers
fi
