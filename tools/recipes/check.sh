#!/usr/bin/env bash
# Follows the two recipes a newcomer meets first on a scratch copy of this tree: a nineteenth
# parameter ("Tilt", docs/stage.md) and a seventh room ("Stone Church", docs/engine.md), each a
# small patch beside this script that touches only the files its recipe names. Builds the programs
# that every test this machine can run needs (read from ctest's own list; the window tests need
# DISPLAY, the shared audio server's tests a running JACK server), with lumerand-tank-rows, whose
# check of the rows must pass, and runs them. Its last line is "recipes passed: <patches>"; any
# failure stops it with a non-zero status before that line.
# Run by hand, not in CI: a second build of everything and most of the suite (55 min with 3 jobs on
# a heavily loaded 8-core machine; docs/layout.md).
#   tools/recipes/check.sh                 copy, patch, build with 4 jobs, test
#   LUMERAND_RECIPE_DIR=/path              where the copy and its build go (default build/recipe-check)
#   LUMERAND_RECIPE_JOBS=N                 build and test jobs (default 4)
#   LUMERAND_RECIPE_PATCHES="tilt"         only these patches (default: both)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
here="$root/tools/recipes"
scratch="${LUMERAND_RECIPE_DIR:-$root/build/recipe-check}"
src="$scratch/src"
jobs="${LUMERAND_RECIPE_JOBS:-4}"
patches="${LUMERAND_RECIPE_PATCHES:-tilt stone-church}"

# The files each recipe names; a patch that needs another one means the recipe misses a step.
declare -A allowed=(
  [tilt]="track/Parameters.h track/Parameters.cpp stage/TrackFields.h dsp/EngineParams.h dsp/EngineFields.h"
  [stone-church]="dsp/RoomModels.h dsp/RoomModels.cpp dsp/TankLayout.h tools/stagegen/RoomLooks.cpp tests/dsp/GoldenTraceTest.cpp docs/stagegen.md"
)

# The copy: every file git knows or would add, as it stands in the tree (edits not yet committed
# included). The files the patches may touch are copied back fresh and marked new, so a build
# never keeps what a patch of an earlier run left in them.
mkdir -p "$src"
(cd "$root" && git ls-files -z -co --exclude-standard) | tar -C "$root" --null -T - -cf - | tar -C "$src" -xf -
for name in "${!allowed[@]}"; do
  for file in ${allowed[$name]}; do touch "$src/$file"; done
done

for name in $patches; do
  patch="$here/$name.patch"
  echo "== $name: $(git apply --numstat "$patch" | wc -l) files"
  for file in $(git apply --numstat "$patch" | cut -f3); do
    case " ${allowed[$name]} " in
      *" $file "*) echo "   $file" ;;
      *) echo "$name.patch touches $file, which its recipe does not name" >&2; exit 1 ;;
    esac
  done
  # GNU patch, not git apply: the copy lies inside this tree's git folder, where git would patch
  # the tree's own files.
  patch -s -p1 -d "$src" --no-backup-if-mismatch <"$patch"
done

cmake -S "$src" -B "$src/build/test" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMERAND_PLUGINS=ON >/dev/null

# The tests: every test of the build that this machine can run, read from ctest's own list, since a
# room or a parameter reaches far past the libraries that hold them (the editor counts rooms, the
# player places by them, the plug-ins save parameters). The window tests need DISPLAY and those on
# the shared audio server a running JACK server; without them their labels are left out and said so.
# Only the programs those tests run are built, so a test added anywhere is built and run with them.
build="$src/build/test"
chosen=()
if [ -z "${DISPLAY:-}" ]; then
  chosen+=(-LE gui); echo "no DISPLAY: the window tests are left out"
fi
if ! timeout 5 jack_wait -c >/dev/null 2>&1; then
  if [ ${#chosen[@]} -eq 0 ]; then chosen+=(-LE audio); else chosen=(-LE 'gui|audio'); fi
  echo "no JACK server: the audio tests are left out"
fi
programs() {
  # shellcheck disable=SC2046
  /usr/bin/python3 "$here/test_programs.py" "$build" $(ctest --test-dir "$build" -N "$@" | sed -n 's/^ *Test *#[0-9]*: //p')
}
targets="$(programs "${chosen[@]}") dsp_engine_trace lumerand_tank_rows"
# shellcheck disable=SC2086
nice -n 5 cmake --build "$build" -j "$jobs" --target $targets

"$build/tools/lumerand-tank-rows" | tail -n 3

ctest --test-dir "$build" -j "$jobs" "${chosen[@]}" --output-on-failure
echo "recipes passed: $patches"
