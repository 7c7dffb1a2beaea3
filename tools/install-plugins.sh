#!/usr/bin/env bash
# Puts the VST3 and LV2 plug-ins where Linux hosts look for them, with the room pictures.
#   tools/install-plugins.sh                    builds them in Release, copies them to ~/.vst3 and ~/.lv2
#   tools/install-plugins.sh --prefix /usr/local   to <prefix>/lib/vst3 and <prefix>/lib/lv2 (all users)
#   tools/install-plugins.sh --from <build dir>    copies what that build (-DLUMERAND_PLUGINS=ON) made
#   tools/install-plugins.sh --uninstall           removes what it installed (with the same --prefix)
#   tools/install-plugins.sh --test-pictures       draws the tests' small pictures (quick, coarse)
# A bundle already there is replaced; a failed copy leaves the old one in place. The pictures go to
# the shared stage folder (~/.local/share/... or <prefix>/share/...), drawn only when that folder has
# none of this version; files of the user's inside it are never touched.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

usage() { sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

prefix=""
from=""
uninstall=""
picture_set="full"
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) [ $# -ge 2 ] || usage; prefix="$2"; shift 2 ;;
    --from) [ $# -ge 2 ] || usage; from="$2"; shift 2 ;;
    --uninstall) uninstall=1; shift ;;
    --test-pictures) picture_set="test"; shift ;;
    -h|--help) usage ;;
    *) echo "install-plugins: unknown argument '$1'" >&2; usage ;;
  esac
done

if [ -n "$prefix" ]; then
  case "$prefix" in
    /*) ;;
    *) echo "install-plugins: the prefix must be an absolute path" >&2; exit 2 ;;
  esac
  vst3_dir="${prefix%/}/lib/vst3"
  lv2_dir="${prefix%/}/lib/lv2"
  stage_dir="${prefix%/}/share/Ostrel Audio/Lumerand/Stage"
else
  : "${HOME:?install-plugins: HOME is not set}"
  vst3_dir="$HOME/.vst3"
  lv2_dir="$HOME/.lv2"
  stage_dir="${XDG_DATA_HOME:-$HOME/.local/share}/Ostrel Audio/Lumerand/Stage"
fi

# The bundles' names are the product's; nothing else in those folders is touched.
vst3_name="Lumerand Vistarium.vst3"
lv2_name="Lumerand Vistarium.lv2"

if [ -n "$uninstall" ]; then
  rm -rf -- "$vst3_dir/$vst3_name" "$lv2_dir/$lv2_name"
  bash "$root/tools/install-stage.sh" --uninstall --out "$stage_dir" --for plug-ins
  echo "Removed $vst3_dir/$vst3_name, $lv2_dir/$lv2_name and the room pictures the plug-ins used"
  exit 0
fi

if [ -z "$from" ]; then
  bash "$root/tools/setup.sh"
  from="${LUMERAND_BUILD_DIR:-$root/build}/plugins"
  cmake -S "$root" -B "$from" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMERAND_PLUGINS=ON \
        -DLUMERAND_TESTS=OFF -DLUMERAND_BENCH=OFF
  cmake --build "$from" -j "$(nproc)" --target LumerandPlugin_VST3 LumerandPlugin_LV2 lumerand_stagegen
fi

# JUCE puts the bundles under <build>/plugin/LumerandPlugin_artefacts/<configuration>/.
find_bundle() {
  local found=() b
  for b in "$from"/plugin/LumerandPlugin_artefacts/*/"$1"/"$2"; do
    [ -d "$b" ] && found+=("$b")
  done
  if [ "${#found[@]}" -ne 1 ]; then
    echo "install-plugins: expected one $2 in $from, found ${#found[@]}" \
         "(configure with -DLUMERAND_PLUGINS=ON and build LumerandPlugin_$1)" >&2
    exit 1
  fi
  printf '%s\n' "${found[0]}"
}

# Copies next to the destination first, then swaps, so the old bundle stays until the new one is
# whole; a half-made copy is removed, so no host finds it.
staging=""
trap '[ -z "$staging" ] || rm -rf -- "$staging"' EXIT
install_bundle() {
  local source="$1" dir="$2" name="$3"
  mkdir -p -- "$dir"
  staging="$(mktemp -d "$dir/.$name.XXXXXX")"
  cp -R -- "$source/." "$staging/"
  chmod 755 "$staging"
  rm -rf -- "${dir:?}/$name"
  mv -- "$staging" "$dir/$name"
  staging=""
  echo "Installed $dir/$name"
}

vst3_source="$(find_bundle VST3 "$vst3_name")"
lv2_source="$(find_bundle LV2 "$lv2_name")"
stagegen="$from/tools/lumerand-stagegen"
if [ ! -x "$stagegen" ]; then
  echo "install-plugins: no $stagegen to draw the room pictures (build lumerand_stagegen)" >&2
  exit 1
fi
install_bundle "$vst3_source" "$vst3_dir" "$vst3_name"
install_bundle "$lv2_source" "$lv2_dir" "$lv2_name"
bash "$root/tools/install-stage.sh" --gen "$stagegen" --out "$stage_dir" --for plug-ins --set "$picture_set"
if [ -n "$prefix" ]; then
  case ":${XDG_DATA_DIRS:-/usr/local/share:/usr/share}:" in
    *":${prefix%/}/share:"*|*":${prefix%/}/share/:"*) ;;
    *) echo "Note: the plug-ins find the room pictures only when ${prefix%/}/share is in the hosts' XDG_DATA_DIRS" ;;
  esac
fi
