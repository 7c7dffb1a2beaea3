#!/usr/bin/env bash
# Regenerates resources/fonts/ from the openly licensed variable Archivo font on npm.
# The generated faces are committed, so the build itself needs neither npm nor the network;
# run this only to change a face. Needs: npm, Debian's python3-fonttools and python3-brotli.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
package="@fontsource-variable/archivo@5.3.0"
work="${XDG_CACHE_HOME:-$HOME/.cache}/lumerand/npm-fonts"
mkdir -p "$work"
npm install --silent --no-audit --no-fund --no-save --prefix "$work" "$package"
pkg="$work/node_modules/@fontsource-variable/archivo"
# The latin subset with both the weight and the width axis.
/usr/bin/python3 "$here/instance_fonts.py" "$pkg/files/archivo-latin-wdth-normal.woff2" "$root/resources/fonts"
cp "$pkg/LICENSE" "$root/resources/fonts/OFL.txt"
