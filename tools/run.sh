#!/usr/bin/env bash
# Builds the player in Release and starts it with the demo song.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${LUMERAND_BUILD_DIR:-$root/build}"
bash "$root/tools/setup.sh"
cmake -S "$root" -B "$build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMERAND_TESTS=OFF -DLUMERAND_BENCH=OFF
cmake --build "$build/release" -j "$(nproc)" --target LumerandVistarium
demo="$root/resources/demo/Call Back"
export LUMERAND_DEMO_SESSION="${LUMERAND_DEMO_SESSION:-$demo}"
exec "$build/release/bin/lumerand-vistarium" "$@"
