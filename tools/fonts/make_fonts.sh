#!/usr/bin/env bash
# Regenerates resources/fonts/ from the openly licensed variable Archivo font on npm.
# The generated faces are committed, so the build itself needs neither npm nor the network;
# run this only to change a face. It needs npm and Debian's python3-fonttools and python3-brotli,
# which tools/setup.sh leaves out, and installs those that are missing itself (root or sudo).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
missing=()
command -v npm >/dev/null || missing+=(nodejs npm)
/usr/bin/python3 -c "import fontTools" 2>/dev/null || missing+=(python3-fonttools)
/usr/bin/python3 -c "import brotli" 2>/dev/null || missing+=(python3-brotli)
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  if [ -n "$SUDO" ] && ! command -v sudo >/dev/null; then
    echo "make_fonts.sh needs the Debian packages ${missing[*]}: install them as root" \
         "(apt-get install ${missing[*]}) and run it again." >&2
    exit 1
  fi
  echo "make_fonts.sh: installing ${missing[*]} (needed only to regenerate the fonts)" >&2
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
root="$(cd "$here/../.." && pwd)"
package="@fontsource-variable/archivo@5.3.0"
work="${XDG_CACHE_HOME:-$HOME/.cache}/lumerand/npm-fonts"
mkdir -p "$work"
npm install --silent --no-audit --no-fund --no-save --prefix "$work" "$package"
pkg="$work/node_modules/@fontsource-variable/archivo"
# The latin subset with both the weight and the width axis.
/usr/bin/python3 "$here/instance_fonts.py" "$pkg/files/archivo-latin-wdth-normal.woff2" "$root/resources/fonts"
cp "$pkg/LICENSE" "$root/resources/fonts/OFL.txt"
