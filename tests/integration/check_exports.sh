#!/bin/sh
# check_exports.sh LIBRARY EXPORT_LIST: the library defines exactly the names of the export list,
# binds its own calls to them, and carries its version.
set -eu
lib=$1
list=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
grep -E '^[A-Za-z_][A-Za-z0-9_]*$' "$list" | sort >"$tmp/want"
nm -D --defined-only "$lib" | awk '{print $NF}' | sort >"$tmp/have"
if ! diff -u "$tmp/want" "$tmp/have"; then
  echo "exported symbols differ from $list (- missing, + unexpected)"
  exit 1
fi
# The library binds its own exports: no dynamic relocation names one of them, so that a program
# or another library defining the same name cannot take over the library's internal calls.
readelf -rW "$lib" | awk 'NF >= 5 {sub(/@.*/, "", $5); print $5}' | sort -u >"$tmp/relocated"
if comm -12 "$tmp/want" "$tmp/relocated" | grep .; then
  echo "dynamic relocations against the library's own exports (above): link it symbolically"
  exit 1
fi
readelf -p .zerb_version "$lib" | grep -q 'FileVersion=1\.0\.2\.111' || {
  echo "version 1.0.2.111 missing from $lib"
  exit 1
}
echo "exports match: $(wc -l <"$tmp/want") names"
