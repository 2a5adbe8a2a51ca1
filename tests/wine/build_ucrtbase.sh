#!/usr/bin/env bash
# Test tooling for wine 8.0, not part of talvex (see ucrtbase_gap.c).
#   build_ucrtbase.sh WINE_UCRTBASE_DLL OUT_DIR
# writes OUT_DIR/ucrtbase.dll (the four functions, every other export forwarded) and
# OUT_DIR/ucrtbase_wine.dll (wine's own, renamed).
set -euo pipefail
src=$1 out=$2
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
own="crealf cimagf creal cimag"
{
  echo "LIBRARY ucrtbase.dll"
  echo "EXPORTS"
  for f in $own; do echo "  $f = gap_$f"; done
  # The exported names, from the name table of wine's DLL.
  x86_64-w64-mingw32-objdump -p "$src" |
    awk '/^\[Ordinal\/Name Pointer\] Table/ {t = 1; next} t && /^\t\[/ {print $NF; next} t {t = 0}' |
    grep -vxF -f <(tr ' ' '\n' <<<"$own") |
    sed 's/.*/  & = ucrtbase_wine.&/'
} >"$tmp/ucrtbase.def"
[ "$(grep -c ' = ucrtbase_wine\.' "$tmp/ucrtbase.def")" -gt 1000 ] ||
  { echo "build_ucrtbase.sh: no export names read from $src" >&2; exit 1; }
x86_64-w64-mingw32-gcc -O2 -shared -nostdlib -Wl,-e,gap_entry -o "$tmp/ucrtbase.dll" \
  "$here/ucrtbase_gap.c" "$tmp/ucrtbase.def"
mkdir -p "$out"
cp "$src" "$out/ucrtbase_wine.dll"
cp "$tmp/ucrtbase.dll" "$out/ucrtbase.dll"
