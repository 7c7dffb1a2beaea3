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
# cores the two fuzzers start as soon as their build is done, beside the rest. Timings:
# docs/building.md.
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
side_groups=()
cleanup() {
  for g in "${side_groups[@]:-}"; do [ -n "$g" ] && kill -- "-$g" 2>/dev/null || true; done
  for p in "${pids[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]:-}"; do [ -n "$p" ] && wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

# ---- Fuzzing the saved-state reader and the room files -----------------------------------------
# Each runs for 60 s from the committed seeds, the two side by side; any finding fails the run and
# leaves its input in "$build/fuzz/work" or "$build/fuzz/room-work". Each writes its log to
# "$build/fuzz/<name>.log" and its exit status to "$build/fuzz/<name>.status".
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fuzz_names=(saved_state_fuzz room_files_fuzz)
fuzz_pids=()
# The room files' limit is low enough that a slow input fails the run: its heaviest sound inputs
# (a plate at the caps) take a fraction of a second, a picture made to stall a decoder minutes.
run_fuzzer() {
  local name=$1 work=$2 corpus=$3 max_len=$4 timeout=$5
  rm -rf "$work" && mkdir -p "$work"
  rm -f "$build/fuzz/$name.status"
  local status=0
  "$build/fuzz/$name" -max_total_time=60 -timeout="$timeout" -rss_limit_mb=2048 -max_len="$max_len" \
    -artifact_prefix="$work/" "$work" "$corpus" >"$build/fuzz/$name.log" 2>&1 || status=$?
  echo "$status" >"$build/fuzz/$name.status"
}
start_fuzzers() {   # in the background of the calling shell, which waits for fuzz_pids
  run_fuzzer saved_state_fuzz "$build/fuzz/work" "$root/tests/fuzz/corpus" 65536 10 &
  fuzz_pids+=($!)
  run_fuzzer room_files_fuzz "$build/fuzz/room-work" "$root/tests/fuzz/room-corpus" 262144 3 &
  fuzz_pids+=($!)
}
finish_fuzzers() {
  local failed=0 name
  for name in "${fuzz_names[@]}"; do
    if [ "$(cat "$build/fuzz/$name.status" 2>/dev/null)" = "0" ]; then
      tail -n 3 "$build/fuzz/$name.log"
    else
      cat "$build/fuzz/$name.log" 2>/dev/null; echo "$name found a fault or did not run" >&2; failed=1
    fi
  done
  return "$failed"
}

# ---- The Clang builds, beside the main suite ---------------------------------------------------
# The sanitizer build of the non-GUI suite, and the fuzzing build: a small Clang project of its own
# (libFuzzer with the address and undefined-behaviour checkers) holding only the saved-state reader,
# the track's parameter and document code, the room loading with its picture decoders, and the
# JUCE modules under them. They are built side by side below the suite's priority, so its tests keep
# the processor they ask for, and the builds take what the suite leaves: the fuzzing build (mostly
# one long framework compile, and then the fuzzers' 60 s) at nice 10, ahead of the sanitizer
# build at nice 19. With four or more cores the fuzzers start as soon as they are built, at normal
# priority (two cores of four or more); the fuzzing side ends when they do. Each side logs to
# "$build/fuzz-build.log" or "$build/asan-build.log".
run_asan=""; [ -z "${LUMERAND_SKIP_ASAN:-}" ] && run_asan=1
run_fuzz=""; [ -z "${LUMERAND_SKIP_FUZZ:-}" ] && run_fuzz=1
early_fuzz=""; [ -n "$run_fuzz" ] && [ "$jobs" -ge 4 ] && early_fuzz=1
fuzz_log="$build/fuzz-build.log"
asan_log="$build/asan-build.log"
fuzz_side=""
asan_side=""
set -m   # each side gets a process group of its own, so an early exit can stop all of it
if [ -n "$run_fuzz" ]; then
  (
    set -e
    cmake -S "$root/tests/fuzz" -B "$build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
    nice -n 10 cmake --build "$build/fuzz" -j "$jobs"
    if [ -n "$early_fuzz" ]; then
      start_fuzzers
      wait "${fuzz_pids[@]}"
    fi
  ) >"$fuzz_log" 2>&1 &
  fuzz_side=$!
  side_groups+=("$fuzz_side")
fi
if [ -n "$run_asan" ]; then
  (
    set -e
    cmake -S "$root" -B "$build/clang-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
          -DLUMERAND_WITH_JUCE=OFF -DLUMERAND_BENCH=OFF -DLUMERAND_SANITIZE=address
    nice -n 19 cmake --build "$build/clang-asan" -j "$jobs"
  ) >"$asan_log" 2>&1 &
  asan_side=$!
  side_groups+=("$asan_side")
fi
set +m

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

# side_done <pid> <log> <what>: waits for a side job, and ends the run with its log if it failed.
side_done() {
  if ! wait "$1"; then
    tail -n 60 "$2"
    echo "$3 failed (whole log: $2)" >&2
    exit 1
  fi
}

if [ -n "$run_asan" ]; then
  side_done "$asan_side" "$asan_log" "The sanitizer build"
  cd "$build/clang-asan"
  ctest -j "$jobs" --output-on-failure --timeout 900 ${LUMERAND_TEST_ARGS:-}
fi
if [ -n "$run_fuzz" ]; then
  side_done "$fuzz_side" "$fuzz_log" "The fuzzing build"
  if [ -z "$early_fuzz" ]; then
    start_fuzzers   # fewer than four cores: after everything else
    pids+=("${fuzz_pids[@]}")
    wait "${fuzz_pids[@]}"
  fi
  finish_fuzzers
fi
