#!/usr/bin/env bash
# Puts the VST3 and LV2 plug-ins where Linux hosts look for them.
#   tools/install-plugins.sh                    builds them in Release, copies them to ~/.vst3 and ~/.lv2
#   tools/install-plugins.sh --prefix /usr/local   to <prefix>/lib/vst3 and <prefix>/lib/lv2 (all users)
#   tools/install-plugins.sh --from <build dir>    copies what that build (-DLUMERAND_PLUGINS=ON) made
#   tools/install-plugins.sh --uninstall           removes the copies again (with the same --prefix)
# A bundle already there is replaced; a failed copy leaves the old one in place.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

usage() { sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

prefix=""
from=""
uninstall=""
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) [ $# -ge 2 ] || usage; prefix="$2"; shift 2 ;;
    --from) [ $# -ge 2 ] || usage; from="$2"; shift 2 ;;
    --uninstall) uninstall=1; shift ;;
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
else
  : "${HOME:?install-plugins: HOME is not set}"
  vst3_dir="$HOME/.vst3"
  lv2_dir="$HOME/.lv2"
fi

# The bundles' names are the product's; nothing else in those folders is touched.
vst3_name="Lumerand Vistarium.vst3"
lv2_name="Lumerand Vistarium.lv2"

if [ -n "$uninstall" ]; then
  rm -rf -- "$vst3_dir/$vst3_name" "$lv2_dir/$lv2_name"
  echo "Removed $vst3_dir/$vst3_name and $lv2_dir/$lv2_name"
  exit 0
fi

if [ -z "$from" ]; then
  bash "$root/tools/setup.sh"
  from="${LUMERAND_BUILD_DIR:-$root/build}/plugins"
  cmake -S "$root" -B "$from" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMERAND_PLUGINS=ON \
        -DLUMERAND_TESTS=OFF -DLUMERAND_BENCH=OFF
  cmake --build "$from" -j "$(nproc)" --target LumerandPlugin_VST3 LumerandPlugin_LV2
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
install_bundle "$vst3_source" "$vst3_dir" "$vst3_name"
install_bundle "$lv2_source" "$lv2_dir" "$lv2_name"
