#!/usr/bin/env bash
# Follows the two recipes a newcomer meets first on a scratch copy of this tree: a nineteenth
# parameter ("Tilt", docs/stage.md) and a seventh room ("Stone Church", docs/engine.md), each a
# small patch beside this script that touches only the files its recipe names. Builds the copy's
# test programs of the libraries the recipes touch and runs them (no audio device; the header
# bar's window test too when DISPLAY is set).
# Run by hand, not in CI: it is a second build of the whole tree.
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
  [tilt]="track/Parameters.h stage/TrackFields.h dsp/EngineParams.h dsp/EngineFields.h"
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

# The fast tests: those of the libraries and tools the two recipes touch, without the audio
# device's and the windows' groups, and the header bar's window test (its room steppers wrap at
# the last room) when a display is there. Only their programs are built.
groups='dsp|track|stage|processor|stagegen'
targets=$(grep -oE "^build (($groups)_[A-Za-z]+Test|dsp_GoldenTrace): phony" "$src/build/test/build.ninja" | cut -d' ' -f2 | tr -d ':')
targets="$targets stagegen_StageSet stagegen_RoomFraming dsp_engine_trace lumerand_render lumerand_tank_rows"
[ -n "${DISPLAY:-}" ] && targets="$targets editor_HeaderBarTest"
# shellcheck disable=SC2086
nice -n 5 cmake --build "$src/build/test" -j "$jobs" --target $targets

"$src/build/test/tools/lumerand-tank-rows" | tail -n 3

ctest --test-dir "$src/build/test" -j "$jobs" -R "^($groups)_" -LE 'gui|audio' --output-on-failure
if [ -n "${DISPLAY:-}" ]; then
  ctest --test-dir "$src/build/test" -R '^editor_HeaderBar' --output-on-failure
fi
echo "recipes passed: $patches"
