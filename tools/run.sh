#!/usr/bin/env bash
# Builds the player and its tools (lumerand-mix, lumerand-render) in Release, draws the room
# pictures when they are missing or of another version, and starts the player with the demo song.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${LUMERAND_BUILD_DIR:-$root/build}"
bash "$root/tools/setup.sh"
cmake -S "$root" -B "$build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMERAND_TESTS=OFF -DLUMERAND_BENCH=OFF
cmake --build "$build/release" -j "$(nproc)" --target LumerandVistarium lumerand_stagegen lumerand_mix lumerand_render

# The room pictures: drawn into the user's shared stage folder when missing or of another version;
# the user's own files in that folder stay.
stage="${XDG_DATA_HOME:-$HOME/.local/share}/Ostrel Audio/Lumerand/Stage"
bash "$root/tools/install-stage.sh" --gen "$build/release/tools/lumerand-stagegen" --out "$stage" --for player
demo="$root/resources/demo/Call Back"
export LUMERAND_DEMO_SESSION="${LUMERAND_DEMO_SESSION:-$demo}"
exec "$build/release/bin/lumerand-vistarium" "$@"
