#!/usr/bin/env bash
# Draws the room pictures into a stage folder, or takes them away again, touching only the files
# it wrote itself: a user's own files inside the folder (a demo song, notes) always stay.
#   tools/install-stage.sh --gen <lumerand-stagegen> --out <stage folder> --for <name> [--set full|test]
#   tools/install-stage.sh --uninstall --out <stage folder> --for <name>
# The pictures are drawn only when the folder has none of this version. The folder keeps the list
# of files drawn (.lumerand-files) and of who asked for them (.lumerand-users: the player, the
# plug-ins, an install); --uninstall crosses its name off, and the last one removes the files.
set -euo pipefail

usage() { sed -n '4,5p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

gen="" out="" user="" set_name="full" uninstall=""
while [ $# -gt 0 ]; do
  case "$1" in
    --gen) [ $# -ge 2 ] || usage; gen="$2"; shift 2 ;;
    --out) [ $# -ge 2 ] || usage; out="$2"; shift 2 ;;
    --for) [ $# -ge 2 ] || usage; user="$2"; shift 2 ;;
    --set) [ $# -ge 2 ] || usage; set_name="$2"; shift 2 ;;
    --uninstall) uninstall=1; shift ;;
    *) echo "install-stage: unknown argument '$1'" >&2; usage ;;
  esac
done
[ -n "$out" ] && [ -n "$user" ] || usage
out="${out%/}"
files="$out/.lumerand-files"
users="$out/.lumerand-users"

# Removes the listed files and then the folders that held them, when nothing else is left in them.
remove_listed() {
  local rel paths=() dirs=()
  [ -f "$files" ] || return 0
  while IFS= read -r rel; do
    case "$rel" in ''|/*|..|../*|*/../*|*/..) continue ;; esac
    paths+=("$out/$rel")
    case "$rel" in */*) dirs+=("$out/${rel%/*}") ;; esac
  done < "$files"
  [ "${#paths[@]}" -eq 0 ] || rm -f -- "${paths[@]}"
  rm -f -- "$files"
  # Deepest first, so that a folder emptied by the one below it goes too.
  if [ "${#dirs[@]}" -gt 0 ]; then
    printf '%s\n' "${dirs[@]}" | sort -ur | while IFS= read -r rel; do
      rmdir -- "$rel" 2>/dev/null || true
    done
  fi
}

if [ -n "$uninstall" ]; then
  [ -d "$out" ] || exit 0
  if [ -f "$users" ]; then
    grep -vxF -- "$user" "$users" > "$users.new" || true
    mv -f -- "$users.new" "$users"
    [ -s "$users" ] && exit 0
    rm -f -- "$users"
  fi
  remove_listed
  # The stage folder and the maker's folders above it go only when empty.
  rmdir -- "$out" "$(dirname -- "$out")" "$(dirname -- "$(dirname -- "$out")")" 2>/dev/null || true
  exit 0
fi

[ -n "$gen" ] || usage
version="$("$gen" --version)"
add_user() {
  touch -- "$users"
  grep -qxF -- "$user" "$users" || printf '%s\n' "$user" >> "$users"
}
current="$( { tr -d '[:space:]' < "$out/stage-version.txt"; } 2>/dev/null || true)"
if [ "$current" = "$version" ] && [ -f "$files" ]; then
  add_user
  echo "The room pictures in $out are up to date ($version)"
  exit 0
fi

mkdir -p -- "$out"
drawing="$(mktemp -d "$(dirname -- "$out")/.Stage.XXXXXX")"
list="$(mktemp)"
trap 'rm -rf -- "$drawing" "$list" "$list.version"' EXIT
echo "Drawing the room pictures ($version) into $out"
"$gen" --out "$drawing" --set "$set_name" > /dev/null

# The old set's version goes first, so that a half-replaced set never passes for a finished one;
# then the old files this tool drew, then the new ones move in, and the version comes last.
rm -f -- "$out/stage-version.txt"
remove_listed
(cd "$drawing" && find . -type f ! -name stage-version.txt | sed 's|^\./||' | LC_ALL=C sort) > "$list"
mv -- "$drawing/stage-version.txt" "$list.version"
cp -R --remove-destination -- "$drawing/." "$out/"
{ cat "$list"; echo stage-version.txt; } > "$files"
add_user
mv -f -- "$list.version" "$out/stage-version.txt"
